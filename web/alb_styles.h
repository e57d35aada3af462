// The ALB dashboard's position stylesheet "LBVStyle.css", and the map position rule that it
// shares with the ALB page: a Booster record of "ALBPLIST.mdb" is on the map when its PosX is a
// number of 1 or more, and the n-th such record has index n in both files.
#pragma once

#include "platform/site_context.h"
#include "stations/field_value.h"

namespace grd {

// The list both ALB writers walk, in WorkDir.
inline constexpr char kAlbList[] = "ALBPLIST.mdb";

// Writes "data\LBVStyle.css" under the application folder: the six preamble lines, four rules
// per placed record, "</style>". A PosY that is not a number is written empty, like a null one;
// such values, and a PosX that is not a number, are reported once until they change. The file
// is replaced whole; when the procedure is abandoned (HubError: a missing list, table or field,
// an empty table) the previous file stays.
void WriteAlbStyles(const SiteContext& site);

}  // namespace grd
