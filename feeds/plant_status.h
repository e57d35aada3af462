// The treatment plants that report through a status file ("data\new.txt" in their program
// folder): the file's age tells how fresh the feed is, one fixed field holds the current flow.
// Which plants these are comes from the site file; by default the example utility's four.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "platform/site_context.h"

namespace grd {

// Backgrounds of a plant's current-capacity cell.
inline constexpr uint32_t kWhite = 0xFFFFFF;          // on time; every tick resets to it
inline constexpr uint32_t kLateColour = 0xFFC080;     // late: older than 2 minutes
inline constexpr uint32_t kExpiredColour = 0xFF8000;  // expired: older than 30 minutes

// Feed age limits, in whole minutes: above kLateAfter late, above kExpiredAfter expired.
inline constexpr int kLateAfter = 2;
inline constexpr int kExpiredAfter = 30;

// The state text of a feed within its age limits.
inline constexpr char kOntime[] = "Ontime";
// The state text of a feed whose status file is not there.
inline constexpr char kNoStatusFile[] = "no status file";

// The rows of the treatment-plant panel a feed may write into.
inline constexpr int kPlantRows = 7;

// PlantState: the state text of each treatment-plant row; rows without a feed stay empty.
using PlantStates = std::array<std::string, kPlantRows>;

struct FedPlant {
  int index = 0;     // row of the plant in the treatment-plant panel, 0..6
  std::string name;  // as the marquee, the health answer and the alarms name it
  // Below the shared root, or a whole Windows path ("X:\...").
  std::string statusFile;
  int flowLine = 1;  // the flow field: line, first column (both from 1), length
  int flowColumn = 1;
  int flowLength = 6;
  std::string marquee;  // what the running line puts before the feed's state

  bool operator==(const FedPlant&) const = default;
};

// The example utility's four feeds, in refresh order.
const std::vector<FedPlant>& DefaultFedPlants();

// What the running line puts before a feed's state when the site file does not say.
std::string DefaultMarqueeLabel(std::string_view name);

// The plant of that panel index; nothing for the plants without a status file.
const FedPlant* FindFedPlant(int index, const std::vector<FedPlant>& plants = DefaultFedPlants());

// The root of the shared tree: the first 11 characters of the application folder ("E:\dropbox\").
std::string SharedRoot(const SiteContext& site);
// The Windows-form path of a plant's status file: a whole Windows path as it stands, any other
// below the shared root.
std::string StatusFilePath(const SiteContext& site, const FedPlant& plant);

// Whole clock minutes from `modified` to `now`, counting minute boundaries: seconds are ignored,
// so 10:05:59 has age 1 at 10:06:00. A time in the future gives a negative age.
int64_t FeedAge(const DateTime& modified, const DateTime& now);

// The form of a status file's modification time in the state texts: "dd/mm/yyyy hh:mm:ss".
std::string StatusTimeText(const DateTime& modified);

// What the status file of plant `site` (a plant index) says, by mode:
//   0  the flow field: `length` characters from column `startCol` of line `lineNo` (the system's
//      line counter rule picks the line; columns are bytes, the text is converted from the site's
//      code page); `fallback` when the file is missing, is younger than a minute (age below 1) or
//      cannot be read, and for a column below 1 or a negative length;
//   1  the feed age in minutes as decimal text;
//   2  the modification time, StatusTimeText;
//   any other: the empty text.
// Every mode gives `fallback` when no normal file is there, when its time cannot be read, and for
// a plant without a status file. Never throws: a path that cannot be resolved is a missing file.
std::string GetDataTxt(const SiteContext& context, int site, int lineNo, int startCol, int length,
                       const std::string& fallback, int mode,
                       const std::vector<FedPlant>& plants = DefaultFedPlants());

// The outcome of one plant's refresh, for the owner of the panel and of PlantState to apply.
struct FeedRefresh {
  int index = 0;  // plant index: the PlantState entry and the Text4 cell
  // "Ontime", "no status file", or the file time followed by " (late)" / " (expired)"
  std::string state;
  // Set only for a late or expired feed; otherwise the cell keeps the white of the tick's reset.
  std::optional<uint32_t> background;
  // Set only when the flow field was read; otherwise the cell keeps its text.
  std::optional<std::string> flow;
  // The status file's modification time; nothing when there is no status file.
  std::optional<DateTime> modified;
};

// The plant status refresh, for the feeds in their order (by default plants 0, 1, 2 and 5); none
// for a site without feeds. Looks at each status file
// once (existence and time) and opens it at most once (the flow). A missing status file keeps
// the cell's text and white, reads "no status file", and is reported once through the site's
// reporter ("plant feed <name>"), as is its return. Never throws.
std::vector<FeedRefresh> RefreshPlantStatus(
    const SiteContext& site, const std::vector<FedPlant>& plants = DefaultFedPlants());

}  // namespace grd
