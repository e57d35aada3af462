/*
 * Keeps a made scale site growing between benchmark cycles, and can put it back. On its first call
 * Step records the size of each HWM export in a note under the root. It then appends one line a
 * minute to each HWM export, inserts a row into each sampling logger's collection database at
 * every five-minute mark, and can rewrite the station files. UndoGrowth reads the note to cut the
 * exports back, deletes rows past the made clock, copies each collection database over its mirror,
 * rewrites the station files and removes the note. All paths resolve through a drive table that
 * maps c and e below the root.
 */
#include "demo/scale_growth.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "demo/scale_files.h"
#include "demo/scale_layout.h"
#include "platform/paths.h"

namespace grd::demo {
namespace fs = std::filesystem;

namespace {

// The made length of every export, written before the first line is added.
constexpr char kGrowthNote[] = "scale-grown.txt";

PathResolver SitePaths(const fs::path& root) {
  // Maps the drive letters c and e to folders below the root, so the layout's Windows-form paths
  // land inside the made site.
  return PathResolver(DriveTable{{'c', root / "c"}, {'e', root / "e"}});
}

fs::path ExportFile(const PathResolver& paths, int index) {
  return paths.Resolve(std::string(kExportFolder) + "\\" + LoggerFile(index) + ".csv");
}

fs::path CollectionDatabase(const PathResolver& paths, int index) {
  return paths.Resolve(std::string(kCollectionFolder) + "\\" + LoggerFile(index) + "D.mdb");
}

fs::path MirrorDatabase(const PathResolver& paths, int index) {
  return paths.Resolve(std::string(kWorkDir) + "\\logger\\" + LoggerFile(index) + "D.mdb");
}

// Runs statements on a logger database without waiting for the disk: the benchmark measures the
// hub, not the collection program.
void ExecuteOn(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // Opened read-write without create, so a missing database is an error rather than a new empty
  // file.
  int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  char* error = nullptr;
  if (code == SQLITE_OK) {
    code = sqlite3_exec(db, ("PRAGMA synchronous = OFF; " + sql).c_str(), nullptr, nullptr, &error);
  }
  // The cause is the exec message when there is one, else the handle's message; open leaves no
  // handle only when it is out of memory.
  const std::string cause =
      error != nullptr ? error : (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  // sqlite3_free and sqlite3_close accept null, so both run on every path.
  sqlite3_free(error);
  sqlite3_close(db);
  if (code != SQLITE_OK) throw std::runtime_error(file.string() + ": " + cause);
}

// Even indexes are HWM loggers, whose readings go to exports, and index % 20 == 3 marks the silent
// ones; every other logger gets samples.
bool LogsSamples(int index) { return !IsHwmLogger(index) && !IsSilentLogger(index); }

}  // namespace

ScaleGrowth::ScaleGrowth(fs::path root, ScaleOptions options, bool renewStations)
    : root_(fs::absolute(root)), options_(std::move(options)), renewStations_(renewStations) {}

void ScaleGrowth::Step(const DateTime& now) {
  // The sizes are noted before the first append, so the note holds the made lengths.
  if (!noted_) NoteMadeSite();
  // Drops the seconds, so 10:07:42 becomes 10:07:00.
  const DateTime minute = now.AddSeconds(-now.second);
  // The round is raised before use, so the first step is round 1; it salts Spread so that each
  // step's values differ.
  ++round_;
  ExtendExports(minute);
  if (minute.minute % 5 == 0) AddLoggerSamples(minute);
  if (renewStations_) {
    ScaleOptions moved = options_;
    // Only the round changes, which moves StationValue's figures; the step's minute becomes the
    // file time.
    moved.round = round_;
    WriteStationFiles(SitePaths(root_), moved, minute);
  }
}

void ScaleGrowth::NoteMadeSite() {
  noted_ = true;
  const fs::path note = root_ / kGrowthNote;
  // A note left by an earlier growth already holds the made sizes; rewriting it would record grown
  // ones.
  if (fs::exists(note)) return;  // grown before and not put back: the note still holds the sizes
  const PathResolver paths = SitePaths(root_);
  std::ostringstream text;
  // The text is built in full before the note is opened, so a missing export throws without
  // leaving a partial note.
  for (int i = 0; i < options_.loggers; ++i) {
    if (IsHwmLogger(i)) text << LoggerFile(i) << ' ' << fs::file_size(ExportFile(paths, i)) << '\n';
  }
  std::ofstream out(note, std::ios::binary | std::ios::trunc);
  out << text.str();
  out.close();
  if (!out) throw std::runtime_error("cannot write " + note.string());
}

void ScaleGrowth::ExtendExports(const DateTime& minute) {
  const PathResolver paths = SitePaths(root_);
  for (int i = 0; i < options_.loggers; ++i) {
    if (!IsHwmLogger(i)) continue;
    // The made lines' format: pressure in tenths of 180.0 to 259.9, flow with three decimals.
    const int pressure = 1800 + Spread(i, 6, 800) + Spread(round_, i, 90);
    const int flow = 8000 + Spread(round_, i + 1, 4000);
    char line[96];
    const int length =
        std::snprintf(line, sizeof line, "%02d/%02d/%04d;%02d:%02d:00;%d.%d;%d.%03d;\r\n",
                      minute.day, minute.month, minute.year, minute.hour, minute.minute,
                      pressure / 10, pressure % 10, flow / 1000, flow % 1000);
    const fs::path file = ExportFile(paths, i);
    // No O_CREAT, so a missing export fails; O_APPEND puts the line at the end.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
      throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    const ssize_t wrote = ::write(fd, line, static_cast<size_t>(length));
    ::close(fd);
    if (wrote != length) throw std::runtime_error("cannot append to " + file.string());
  }
}

void ScaleGrowth::AddLoggerSamples(const DateTime& minute) {
  const PathResolver paths = SitePaths(root_);
  for (int i = 0; i < options_.loggers; ++i) {
    if (!LogsSamples(i)) continue;
    // wave is 0 to 99, giving A1 5.0 to 14.9 and A2 1.5 to 3.48, while Bat is 34 to 39.
    const int wave = Spread(i * 7919 + round_, 5, 100);
    char sql[256];
    std::snprintf(sql, sizeof sql,
                  "INSERT INTO Log (Time, A1, A2, A3, A4, Bat) VALUES ('%s', %.1f, %.2f, 0, 0, %d)",
                  minute.ToIsoText().c_str(), 5.0 + wave / 10.0, 1.5 + wave / 50.0,
                  34 + Spread(i, round_, 6));
    ExecuteOn(CollectionDatabase(paths, i), sql);
  }
}

bool WasGrown(const fs::path& root) { return fs::exists(root / kGrowthNote); }

void ForgetGrowth(const fs::path& root) { fs::remove(root / kGrowthNote); }

void UndoGrowth(const fs::path& rootGiven, const ScaleOptions& options) {
  const fs::path root = fs::absolute(rootGiven);
  const fs::path note = root / kGrowthNote;
  const PathResolver paths = SitePaths(root);
  // Without a note the read fails at once and no export is cut.
  std::ifstream in(note, std::ios::binary);
  std::string name;
  uintmax_t size = 0;
  while (in >> name >> size) {
    const fs::path file = paths.Resolve(std::string(kExportFolder) + "\\" + name + ".csv");
    if (fs::exists(file)) {
      fs::resize_file(file, size);
      SetModified(file, options.now);
    }
  }
  const DateTime databaseTime = LoggerDatabaseTime(options);
  for (int i = 0; i < options.loggers; ++i) {
    if (!LogsSamples(i)) continue;
    const fs::path collection = CollectionDatabase(paths, i);
    if (!fs::exists(collection)) continue;
    // The Time column is compared as ISO text, whose order follows time order.
    ExecuteOn(collection, "DELETE FROM Log WHERE Time > '" + options.now.ToIsoText() + "'");
    const fs::path mirror = MirrorDatabase(paths, i);
    // Overwrites the mirror so that WorkDir matches the trimmed database, and both files then get
    // the database time, because the copy changes it.
    fs::copy_file(collection, mirror, fs::copy_options::overwrite_existing);
    SetModified(collection, databaseTime);
    SetModified(mirror, databaseTime);
  }
  WriteStationFiles(paths, options);
  // Removed last, so a throw before this point leaves the note for another try.
  fs::remove(note);
}

}  // namespace grd::demo
