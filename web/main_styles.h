// "varstyle.css": the position of every box of the main dashboard page over the area map, one
// rule per box, indexed like the page.
#pragma once

#include <string>

#include "platform/site_context.h"
#include "stations/field_value.h"

namespace grd {

// Whether a Booster or IPA record has a mark on the map: its PosX is a number of 1 or more. A
// PosX that is null or not a number keeps the record off the map. The page writers and the
// stylesheet writers share this rule, so their indexes agree.
bool IsOnMap(const FieldValue& posX);

// A position written into a rule: the value plus offset in plain decimal form ("135"; the value
// itself for offset 0). Null or not a number gives the empty text, whatever the offset.
std::string PositionText(const FieldValue& value, int offset);

// Writes data\varstyle.css from tables Logger, Booster and IPA of the working lists: the
// preamble, three rules per logger, four per placed booster and four per placed plant, then
// "</style>". A position that is not a number is written empty and reported once. Throws
// HubError (the previous file stays) for a missing list, table or field, or an empty table.
void WriteMainStyles(const SiteContext& site);

}  // namespace grd
