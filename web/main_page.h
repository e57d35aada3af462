// The main dashboard pages "new.html" and "last.html": a state-coloured mark and text boxes for
// every logger and every booster and plant on the map, placed by "varstyle.css".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/site_context.h"
#include "stations/list_rows.h"
#include "web/page_shape.h"

namespace grd {

// Writes data\<pageName>.html ("new" or "last") from tables Logger, Booster and IPA of the
// working lists. publicUrl is the public address of the web folder, ending with "/". Field
// values are HTML-escaped where they land. Throws HubError (the previous page stays) for a
// missing list, table or field, or an empty table. The map picture and the loggers' link paths
// come from `shape` (HTML-escaped where they land).
void WriteMainPage(const SiteContext& site, std::string_view pageName, std::string_view publicUrl,
                   const MainPageShape& shape = {});

// Tables Booster and IPA as the first page of a cycle read them, for the second: nothing changes
// them between "new" and "last". A list that could not be read is read again by the next page.
// The boosters' and plants' part of the first page is kept too: the second page written in the
// same second (their marks' classes hang on the clock) takes it as it stands.
struct MainPageLists {
  std::optional<ListRows> boosters;
  std::optional<ListRows> plants;
  std::string stationBytes;  // as written, in the site's code page
  std::optional<DateTime> stationsAt;
  std::string stationsUrl;
};
void WriteMainPage(const SiteContext& site, std::string_view pageName, std::string_view publicUrl,
                   MainPageLists& lists, const MainPageShape& shape = {});

}  // namespace grd
