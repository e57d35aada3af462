// The main dashboard pages "new.html" and "last.html": a state-coloured mark and text boxes for
// every logger and every booster and plant on the map, placed by "varstyle.css".
#pragma once

#include <string_view>

#include "platform/site_context.h"

namespace grd {

// Writes data\<pageName>.html ("new" or "last") from tables Logger, Booster and IPA of the
// working lists. publicUrl is the public address of the web folder, ending with "/". Field
// values are HTML-escaped where they land. Throws HubError (the previous page stays) for a
// missing list, table or field, or an empty table.
void WriteMainPage(const SiteContext& site, std::string_view pageName, std::string_view publicUrl);

}  // namespace grd
