// The text files of the made-up site: station files, HWM exports and battery folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "demo/scale_layout.h"
#include "demo/scale_site.h"
#include "platform/date_time.h"
#include "platform/paths.h"

namespace grd::demo {

// The station's "new.txt": kStationFileLines lines ended by CR LF, the four values at the places
// of StationPlaces(index); modified at StationTime.
void WriteStationFile(const std::filesystem::path& file, const ScaleOptions& options,
                      StationGroup group, int index);

// Every station's "new.txt" under the site's drive table, as WriteStationFile makes it; when
// `modified` is given, every file takes that time instead of its own (all stations reported).
void WriteStationFiles(const PathResolver& paths, const ScaleOptions& options,
                       const std::optional<DateTime>& modified = std::nullopt);

// The date and time fields of every export line, oldest first: "dd/mm/yyyy;hh:mm:ss;", one a
// minute up to options.now. The same for every logger, so it is made once.
class ExportClock {
 public:
  explicit ExportClock(const ScaleOptions& options);
  int lines() const { return lines_; }
  std::string_view Prefix(int line) const;

 private:
  static constexpr int kPrefixLength = 20;
  int lines_;
  std::string prefixes_;
};

// An HWM logger's CSV export: "dd/mm/yyyy;hh:mm:ss;<pressure>;<flow>;" lines ended by CR LF.
void WriteExport(const std::filesystem::path& file, const ExportClock& clock, int loggerIndex);

// An HWM logger's battery folder, emptied and given three data files named in time order, each
// with its battery voltage in columns 12 to 14 of line 6.
void WriteBatteryFolder(const std::filesystem::path& folder, const ScaleOptions& options,
                        int loggerIndex);

// The battery text ("3.4" to "3.9") of a logger's download k days old.
std::string BatteryVolts(int loggerIndex, int daysOld);

// Sets a file's modification time (local time).
void SetModified(const std::filesystem::path& file, DateTime time);

}  // namespace grd::demo
