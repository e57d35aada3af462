// The ALB dashboard page "ALB.html": a mark and three text boxes per ALB booster station over the
// ALB area map, placed by "LBVStyle.css" and coloured by "ALBstyle.css".
#pragma once

#include <string_view>

#include "platform/site_context.h"
#include "web/page_shape.h"

namespace grd {

// Writes "data\ALB.html" under the application folder from table Booster of "ALBPLIST.mdb" in
// WorkDir: the nine head lines, four lines per placed record (the index rule of WriteAlbStyles),
// "</body>" and "</html>". publicUrl is the public base address of the web folder, ending with a
// slash. Field values are HTML-escaped. A placed record without a readable Time gets the late
// class and an empty time text. The file is replaced whole; when the procedure is abandoned
// (HubError: a missing list, table or field, an empty table) the previous page stays.
// `map` is the ALB area map picture the page shows.
void WriteAlbPage(const SiteContext& site, std::string_view publicUrl,
                  const MapPicture& map = DefaultAlbMap());

}  // namespace grd
