/*
 * Advances an already made site by one round per Step. round_ is raised first, so every writer in
 * the round sees the new value. The steps then run in order: station files, HWM export lines,
 * database logger samples and plant status files. Windows-form paths are resolved onto root/c and
 * root/e by the PathResolver built in the constructor. Station files go through WriteStationFile
 * with a copy of the options that carries the round's clock and round, so the stored options never
 * change.
 */
#include "demo/simulator.h"

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "demo/scale_files.h"
#include "demo/scale_layout.h"

namespace grd::demo {
namespace fs = std::filesystem;

namespace {

// The four fed plants' status files below the shared root, and the line and column of the flow.
struct PlantFeed {
  const char* file;
  int line;
  int column;
  double flow;
  int minutesBehind;  // how old each round leaves the file: 1 on time, 10 late, 120 expired
  bool renewed;       // written anew every round; otherwise only when missing
};
constexpr PlantFeed kPlantFeeds[] = {
    {R"(E:\dropbox\Wedomba\program\IPA-WDB\data\new.txt)", 26, 15, 182.5, 1, true},
    {R"(E:\dropbox\Kemalat\program\IPA-KML\data\new.txt)", 16, 15, 96.4, 1, true},
    {R"(E:\dropbox\Parangwesi\program\prw-pasir\data\new.txt)", 16, 9, 41.8, 10, true},
    {R"(E:\dropbox\Banpulo\program\IPA-BPL\data\new.txt)", 9, 15, 64.0, 120, false},
};

// Creates the parent folder first; the write itself is not checked.
void WriteText(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The last two digits, zero padded: 7 gives "07" and 123 gives "23".
std::string Two(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", v % 100);
  return text;
}

}  // namespace

// Indices 14, 29, 44 and so on, so one in fifteen of each group.
bool IsAbsentInDemo(int index) { return index % 15 == 14; }

DemoSimulator::DemoSimulator(fs::path root, ScaleOptions options)
    : root_(std::move(root)),
      options_(std::move(options)),
      paths_(DriveTable{{'c', root_ / "c"}, {'e', root_ / "e"}}) {}

void DemoSimulator::Step(const DateTime& now) {
  ++round_;
  WriteStations(now);
  ExtendExports(now);
  AddLoggerSamples(now);
  WritePlantFeeds(now);
}

void DemoSimulator::WriteStations(const DateTime& now) {
  ScaleOptions options = options_;
  options.now = now;
  options.round = round_;
  const struct {
    StationGroup group;
    int count;
  } groups[] = {{StationGroup::kBooster, options.boosters},
                {StationGroup::kAlbBooster, options.albBoosters},
                {StationGroup::kPlant, options.plants}};
  for (const auto& g : groups) {
    for (int i = 0; i < g.count; ++i) {
      const std::string windows =
          std::string(GroupFolder(g.group)) + "\\" + StationFile(g.group, i) + "\\data\\new.txt";
      const fs::path file = paths_.Resolve(windows);
      std::error_code ec;
      if (IsAbsentInDemo(i)) {
        fs::remove(file, ec);
        continue;
      }
      // With staleEvery 10, indices 9, 19, 29 and so on are stale. Index 29 is already absent,
      // because the absent test runs first. A stale station whose file is missing is written once
      // and then kept.
      const bool stale = options.staleEvery > 0 && i % options.staleEvery == options.staleEvery - 1;
      if (stale && fs::exists(file, ec)) continue;  // its time stays two hours back
      // A station held by hand ("hold" beside its file) stops reporting, to try the alarms.
      if (fs::exists(file.parent_path() / "hold", ec)) continue;
      // Errors go to ec and are ignored here.
      fs::create_directories(file.parent_path(), ec);
      WriteStationFile(file, options, g.group, i);
    }
  }
}

void DemoSimulator::ExtendExports(const DateTime& now) {
  for (int i = 0; i < options_.loggers; ++i) {
    if (!IsHwmLogger(i)) continue;
    const fs::path file =
        paths_.Resolve(std::string(kExportFolder) + "\\" + LoggerFile(i) + ".csv");
    char line[96];
    // (i * 7 + round_ * 3) % 90 gives 0 to 89, so pressure runs from 18.0 to 26.9. For example i =
    // 2 in round 1 gives 17, which is 19.7, written ten times larger as "197.0". The second value
    // is 8 to 12.
    const double pressure = 18.0 + (i * 7 + round_ * 3) % 90 / 10.0;
    std::snprintf(line, sizeof line, "%02d/%02d/%04d;%02d:%02d:%02d;%.1f;%.3f;\r\n", now.day,
                  now.month, now.year, now.hour, now.minute, now.second, pressure * 10,
                  8.0 + (round_ % 5));
    // Appends, so each round adds one line, and a missing export is started with just that line.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << line;
  }
}

void DemoSimulator::AddLoggerSamples(const DateTime& now) {
  for (int i = 0; i < options_.loggers; ++i) {
    // Silent loggers are skipped, so their newest row stays three days old.
    if (IsHwmLogger(i) || IsSilentLogger(i)) continue;
    const fs::path file =
        paths_.Resolve(std::string(kCollectionFolder) + "\\" + LoggerFile(i) + "D.mdb");
    // Only existing collection copies are touched; the open flags do not create a file.
    if (!fs::exists(file)) continue;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      // A1 is 1.0 to 1.6, A2 is 2.0 to 3.0 and Bat is 35 to 39, all shifting with the round and
      // the logger index.
      const std::string sql = "INSERT INTO Log (Time, A1, A2, A3, A4, Bat) VALUES ('" +
                              now.ToIsoText() + "', " +
                              std::to_string(1.0 + (round_ + i) % 7 / 10.0) + ", " +
                              std::to_string(2.0 + (round_ * 3 + i) % 11 / 10.0) + ", 0, 0, " +
                              std::to_string(35 + i % 5) + ")";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    // Closed after a failed open too, because sqlite3_open_v2 can hand back a handle even on
    // error; closing a null handle does nothing.
    sqlite3_close(db);
  }
}

void DemoSimulator::WritePlantFeeds(const DateTime& now) {
  for (const PlantFeed& feed : kPlantFeeds) {
    const fs::path file = paths_.Resolve(feed.file);
    std::error_code ec;
    if (!feed.renewed && fs::exists(file, ec)) continue;  // this plant fell silent long ago
    std::string bytes;
    for (int line = 1; line <= 30; ++line) {
      std::string text = "IPA " + Two(now.hour) + ":" + Two(now.minute) + " line " + Two(line);
      if (line == feed.line) {
        char flow[16];
        std::snprintf(flow, sizeof flow, "%6.1f", feed.flow + round_ % 7);
        text = std::string(static_cast<size_t>(feed.column - 1), ' ') + flow;
      }
      bytes += text + "\r\n";
    }
    WriteText(file, bytes);
    // At least a minute old, so the flow is read (a file of the current minute is not).
    SetModified(file, now.AddSeconds(-60 * feed.minutesBehind));
  }
}

}  // namespace grd::demo
