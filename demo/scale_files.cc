/*
 * Writes the made-up site's text files byte for byte: each station's "new.txt", each HWM logger's
 * CSV export and each battery download folder, every line ended by CR LF. The values come from
 * Spread and the layout helpers, so the same options give the same bytes. Station and battery
 * files then get their own modification times through SetModified, which has to run after the
 * write because writing resets the time. ExportClock builds the date and time prefix of every
 * export line once, and WriteExport reuses it for each logger.
 */
#include "demo/scale_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace grd::demo {
namespace fs = std::filesystem;

namespace {

// Truncates and writes the whole file. The stream is checked only after close, so a failure in the
// open, the write or the final flush all end in the one error.
void WriteWhole(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string DateText(const DateTime& t) {
  char text[16];
  // The modulos keep every field at its width, so "dd/mm/yyyy" stays ten characters; ExportClock's
  // fixed 20-character prefix depends on that.
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", t.day % 100, t.month % 100, t.year % 10000);
  return text;
}

std::string TimeText(const DateTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return text;
}

// A label of ten characters, ": ", then the text: values start in column 13.
std::string Item(const char* label, const std::string& text) {
  char line[96];
  // "%-10.10s" pads or cuts the label to exactly ten characters, so "P1 PRESS" becomes "P1 PRESS
  // "; snprintf cuts any line longer than 95 characters.
  std::snprintf(line, sizeof line, "%-10.10s: %s", label, text.c_str());
  return line;
}

// Digits of a non-negative number scaled by 10^decimals, with the decimal point put back.
void AppendFixed(std::string& out, int scaled, int decimals) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + scaled % 10);
    scaled /= 10;
  } while (scaled > 0 || n <= decimals);
  while (n > 0) {
    out += digits[--n];
    if (n == decimals && decimals > 0) out += '.';
  }
}

}  // namespace

void WriteStationFile(const fs::path& file, const ScaleOptions& options, StationGroup group,
                      int index) {
  static const char* const kLabels[] = {"P1 PRESS", "P2 PRESS", "LEVEL 1", "LEVEL 2"};
  static const char* const kUnits[] = {" bar", " bar", " m", " m"};
  const DateTime time = StationTime(options, index);
  std::string lines[kStationFileLines];
  // The pump lines fill every line from index 3 on, and the value lines then overwrite four of
  // them.
  lines[0] = "STATION " + StationFile(group, index);
  lines[1] = Item("DATE", DateText(time));
  lines[2] = Item("TIME", TimeText(time));
  for (int i = 3; i < kStationFileLines; ++i) {
    char label[16];
    std::snprintf(label, sizeof label, "PUMP %02d", i - 2);
    // Spread with range 3 makes about one pump in three "OFF".
    lines[i] = Item(label, Spread(index, i, 3) == 0 ? "   OFF" : "    ON");
  }
  const auto places = StationPlaces(index);
  for (int c = 0; c < 4; ++c) {
    lines[places[c].line - 1] =
        Item(kLabels[c], StationValue(group, index, c, options.round) + kUnits[c]);
  }
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  WriteWhole(file, bytes);
  // This must follow WriteWhole, because the write sets the time to now.
  SetModified(file, time);
}

void WriteStationFiles(const PathResolver& paths, const ScaleOptions& options,
                       const std::optional<DateTime>& modified) {
  const std::pair<StationGroup, int> groups[] = {{StationGroup::kBooster, options.boosters},
                                                 {StationGroup::kAlbBooster, options.albBoosters},
                                                 {StationGroup::kPlant, options.plants}};
  // The groups are written in the order booster, ALB booster, plant, each into "<group
  // folder>\<station>\data"; create_directories also builds a fresh tree.
  for (const auto& [group, count] : groups) {
    const std::filesystem::path folder = paths.Resolve(GroupFolder(group));
    for (int i = 0; i < count; ++i) {
      const std::filesystem::path data = folder / StationFile(group, i) / "data";
      std::filesystem::create_directories(data);
      WriteStationFile(data / "new.txt", options, group, i);
      // This overrides the StationTime that WriteStationFile has just set.
      if (modified) SetModified(data / "new.txt", *modified);
    }
  }
}

ExportClock::ExportClock(const ScaleOptions& options) : lines_(options.exportLines) {
  prefixes_.reserve(static_cast<size_t>(lines_) * kPrefixLength);
  // The first prefix lies lines_-1 minutes before now, so the last one falls on now. With three
  // lines they are now-120 s, now-60 s and now.
  DateTime t = options.now.AddSeconds(-60LL * (lines_ - 1));
  for (int i = 0; i < lines_; ++i, t = t.AddSeconds(60)) {
    // Each prefix is 10 + 1 + 8 + 1 = 20 bytes, which is what Prefix's offsets assume.
    prefixes_ += DateText(t) + ";" + TimeText(t) + ";";
  }
}

std::string_view ExportClock::Prefix(int line) const {
  return std::string_view(prefixes_).substr(static_cast<size_t>(line) * kPrefixLength,
                                            kPrefixLength);
}

void WriteExport(const fs::path& file, const ExportClock& clock, int loggerIndex) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(clock.lines()) * 36);
  // Spread gives 0 to 799, so the base pressure is 1800 to 2599 tenths.
  const int base = 1800 + Spread(loggerIndex, 6, 800);  // tenths: 180.0 to 259.9
  for (int i = 0; i < clock.lines(); ++i) {
    bytes += clock.Prefix(i);
    // A day's swing of the pressure, and a flow that follows it.
    const int minute = i % 1440;
    const int swing = (minute < 720 ? minute : 1440 - minute) / 4;
    // For example, base 2000, swing 50 and noise 3 give 2053, written as "205.3".
    AppendFixed(bytes, base + swing + Spread(i, loggerIndex, 10), 1);
    bytes += ';';
    // The flow is in thousandths, 8000 to 12599, so "8.000" to "12.599".
    AppendFixed(bytes, 8000 + swing * 20 + Spread(i, loggerIndex + 1, 1000), 3);
    bytes += ";\r\n";  // the closing ";" keeps the flow whole
  }
  WriteWhole(file, bytes);
}

void WriteBatteryFolder(const fs::path& folder, const ScaleOptions& options, int loggerIndex) {
  // The folder is emptied first so that files from an earlier run, whose names hold other times,
  // do not linger.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (int k = 2; k >= 0; --k) {
    // The files are written oldest first; file k is k days plus five minutes plus up to an hour
    // before now.
    const DateTime t = options.now.AddSeconds(-(k * 86400LL + 300 + Spread(loggerIndex, k, 3600)));
    char name[64];
    std::snprintf(name, sizeof name, "%s_%04d%02d%02d%02d%02d.dat", LoggerFile(loggerIndex).c_str(),
                  t.year, t.month, t.day, t.hour, t.minute);
    const std::string volts = BatteryVolts(loggerIndex, k);
    const std::string lines[] = {
        "HWM LOGGER DOWNLOAD",
        "Logger    : " + LoggerFile(loggerIndex),
        "Serial    : " + std::to_string(100000 + LoggerId(loggerIndex)),
        "Date      : " + DateText(t),
        "Time      : " + TimeText(t),
        "BATTERY(V) " + volts + " V",  // columns 12 to 14
        "Channels  : 2",
        "Interval  : 60",
        "Records   : 1440",
        "End",
    };
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    WriteWhole(folder / name, bytes);
    SetModified(folder / name, t);
  }
}

std::string BatteryVolts(int loggerIndex, int daysOld) {
  std::string volts;
  // 34 to 39 tenths, giving "3.4" to "3.9".
  AppendFixed(volts, 34 + Spread(loggerIndex, 10 + daysOld, 6), 1);
  return volts;
}

void SetModified(const fs::path& file, DateTime time) {
  // The nanoseconds are zero. The same value goes into both access and modification time, and
  // flags 0 makes utimensat follow a link.
  const timespec when{time.ToTimeT(), 0};
  const timespec times[2] = {when, when};
  if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + file.string());
  }
}

}  // namespace grd::demo
