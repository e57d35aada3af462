#include "stations/station_extraction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/files.h"
#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "stations/database.h"
#include "stations/list_database.h"
#include "stations/station_value.h"
#include "stations/table_copies.h"

namespace grd {
namespace {

// A station file's time this far ahead of the hub's clock is reported: the station's clock is
// wrong (its mark shows late for as long).
constexpr int64_t kAheadLimit = 3600;

// The four values of a record, in the order they are read and stored.
constexpr std::string_view kValues[] = {"P1", "P2", "Lev1", "Lev2"};

struct Position {
  int16_t line = 0;
  int16_t start = 0;
  int16_t length = 0;
};

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Why a File value cannot name a folder below the group's station folder, or nothing when it
// can. The name is joined to a fixed prefix, so anything that could lead out of it is refused.
std::optional<std::string> RefusalOfFile(const FieldValue& file) {
  const std::string name = FieldValueToText(file);
  if (TrimBlanks(name).empty()) return "File is empty";
  if (name.starts_with("\\\\") || name.starts_with("//")) return "File is a network path";
  if (name.front() == '\\' || name.front() == '/') return "File is an absolute path";
  const size_t colon = name.find(':');
  if (colon == 1) return "File names a drive";
  if (colon != std::string::npos) return "File contains ':'";
  // ".." climbs; Windows also drops trailing dots and blanks, so "... " would climb there too.
  size_t begin = 0;
  while (begin <= name.size()) {
    const size_t end = std::min(name.find_first_of("\\/", begin), name.size());
    const std::string_view part = TrimBlanks(std::string_view(name).substr(begin, end - begin));
    if (part.size() >= 2 && part.find_first_not_of('.') == std::string_view::npos) {
      return "File climbs out of the station folder with '..'";
    }
    begin = end + 1;
  }
  return std::nullopt;
}

// A position setting as a 16-bit signed whole number; on failure, why not (in `cause`).
std::optional<int16_t> ToPosition(const FieldValue& value, std::string& cause) {
  int64_t whole = 0;
  if (IsNull(value)) {
    cause = "is empty";
    return std::nullopt;
  }
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    whole = *integer;
  } else {
    std::optional<double> number;
    if (const auto* real = std::get_if<double>(&value)) number = *real;
    if (const auto* text = std::get_if<std::string>(&value)) {
      if (TrimBlanks(*text).empty()) {
        cause = "is empty";
        return std::nullopt;
      }
      number = ParseNumberText(*text);
    }
    if (!number || !std::isfinite(*number) || *number != std::trunc(*number)) {
      cause = "is not a whole number";
      return std::nullopt;
    }
    if (std::abs(*number) > 1e9) {
      cause = "is outside -32768..32767";
      return std::nullopt;
    }
    whole = static_cast<int64_t>(*number);
  }
  if (whole < std::numeric_limits<int16_t>::min() || whole > std::numeric_limits<int16_t>::max()) {
    cause = "is outside -32768..32767";
    return std::nullopt;
  }
  return static_cast<int16_t>(whole);
}

// Reads the twelve position settings of the current record. A missing field throws (the walk is
// abandoned); values that are no 16-bit whole numbers are listed in `problems`.
std::optional<std::array<Position, 4>> ReadPositions(const Recordset& records,
                                                     std::string& problems) {
  std::array<Position, 4> positions;
  bool fine = true;
  for (size_t i = 0; i < positions.size(); ++i) {
    const std::pair<std::string_view, int16_t*> settings[] = {{"Line", &positions[i].line},
                                                              {"LStart", &positions[i].start},
                                                              {"Long", &positions[i].length}};
    for (const auto& [suffix, target] : settings) {
      const std::string field = std::string(kValues[i]) + std::string(suffix);
      const FieldValue value = records.Get(field);
      std::string cause;
      if (const std::optional<int16_t> number = ToPosition(value, cause)) {
        *target = *number;
        continue;
      }
      if (!problems.empty()) problems += ", ";
      problems += field + " " + FieldValueForMessage(value) + " " + cause;
      fine = false;
    }
  }
  if (!fine) return std::nullopt;
  return positions;
}

// The outcome of one walk by report key: a key with a problem in any of its records is reported
// (two records may share a File), a key whose records were all read cleanly is cleared. Records
// whose station file was absent say nothing either way.
class WalkReports {
 public:
  void Problem(const std::string& key, const std::string& message) {
    std::string& text = problems_[key];
    if (!text.empty()) text += "; ";
    text += message;
  }
  void Fine(const std::string& key) { fine_.insert(key); }

  void Send(Reporter& reporter) const {
    for (const auto& [key, message] : problems_) reporter.Problem(key, message);
    for (const std::string& key : fine_) {
      if (problems_.count(key) == 0) reporter.Clear(key);
    }
  }

 private:
  std::map<std::string, std::string> problems_;
  std::set<std::string> fine_;
};

// What each station file held when a walk last read it, by group and file, with the identity of
// the file read: a file still of that identity (its times were settled when it was read, so any
// write since would have moved them) is not read again. Files no longer in their group's list
// are let go at the end of each whole walk of the group.
class StationFileMemory {
 public:
  static StationFileMemory& Shared() {
    static StationFileMemory memory;
    return memory;
  }

  void BeginWalk(std::string_view procedure) {
    std::lock_guard lock(mutex_);
    ++groups_[std::string(procedure)].generation;
  }
  // The snapshot kept for `file` when the file is still `now`; it stays in place until the
  // group's next Keep of that file or the end of its walk.
  const FileSnapshot* Find(std::string_view procedure, const std::string& file,
                           const FileIdentity& now) {
    std::lock_guard lock(mutex_);
    Group& group = groups_[std::string(procedure)];
    const auto it = group.files.find(file);
    if (it == group.files.end() || !(*it->second.snapshot.identity == now)) return nullptr;
    it->second.generation = group.generation;
    return &it->second.snapshot;
  }
  void Keep(std::string_view procedure, const std::string& file, const FileSnapshot& snapshot) {
    std::lock_guard lock(mutex_);
    Group& group = groups_[std::string(procedure)];
    if (snapshot.bytes && snapshot.identity && snapshot.identity->Settled()) {
      group.files[file] = {snapshot, group.generation};
    } else {
      group.files.erase(file);
    }
  }
  void EndWalk(std::string_view procedure) {
    std::lock_guard lock(mutex_);
    Group& group = groups_[std::string(procedure)];
    std::erase_if(group.files,
                  [&](const auto& kept) { return kept.second.generation != group.generation; });
  }

 private:
  struct Kept {
    FileSnapshot snapshot;
    uint64_t generation = 0;
  };
  struct Group {
    uint64_t generation = 0;
    std::unordered_map<std::string, Kept> files;
  };
  std::mutex mutex_;
  std::map<std::string, Group, std::less<>> groups_;
};

class StationWalk {
 public:
  StationWalk(const SiteContext& site, const StationGroup& group, std::string database)
      : site_(site),
        group_(group),
        database_(std::move(database)),
        pass_(site.paths().BeginPass()) {}

  // Updates the current record, or leaves it as it is.
  void UpdateRecord(Recordset& records) {
    const FieldValue file = records.Get("File");
    const std::string name = FieldValueToText(file);
    const std::string key = std::string(group_.procedure) + " " + name;
    const auto refuse = [&](const std::string& cause) {
      reports_.Problem(key, std::string(group_.procedure) + ": " + database_ +
                                ": record with File " + FieldValueForMessage(file) + ": " + cause +
                                "; record left unchanged");
    };
    if (const std::optional<std::string> cause = RefusalOfFile(file)) return refuse(*cause);

    const FileSnapshot* station = nullptr;
    std::optional<FileSnapshot> read;
    const std::string below = name + "\\data\\new.txt";
    StationFileMemory& memory = StationFileMemory::Shared();
    const std::string kept = std::string(group_.folder) + below;
    try {
      if (TableCopies::Shared().sharing()) {
        if (const auto now = site_.files.IdentityInsideDrive(group_.folder, below, pass_)) {
          station = memory.Find(group_.procedure, kept, *now);
        }
      }
      if (!station) {
        // Read once for its time and its four values; a link out of the synced tree is not
        // followed.
        read = site_.files.SnapshotInsideDrive(group_.folder, below, pass_);
        if (read) memory.Keep(group_.procedure, kept, *read);
        station = read ? &*read : nullptr;
      }
    } catch (const HubError& error) {
      return refuse(error.what());  // e.g. two folders that differ only in letter case
    }
    if (!station) return;  // the station keeps its last report

    std::string problems;
    const std::optional<std::array<Position, 4>> positions = ReadPositions(records, problems);
    if (!positions) return refuse(problems);

    records.Set("Time", station->modified);
    if (station->modified.SecondSerial() > site_.clock.Now().SecondSerial() + kAheadLimit) {
      reports_.Problem(key, std::string(group_.procedure) + ": " + database_ +
                                ": record with File " + FieldValueForMessage(file) +
                                ": its file's time " + station->modified.ToIsoText() +
                                " is more than an hour ahead of the hub's clock; its mark shows "
                                "late until the time is right");
    }
    for (size_t i = 0; i < positions->size(); ++i) {
      const Position& at = (*positions)[i];
      // A file held by its writer at this moment: every value is "no data", Time still moves.
      records.Set(std::string(kValues[i]) + "Val",
                  station->bytes ? CutStationValue(*station->bytes, at.line, at.start, at.length,
                                                   site_.codePage)
                                 : std::string(kNoData));
    }
    reports_.Fine(key);
  }

  void SendReports() const { reports_.Send(site_.reporter); }

 private:
  const SiteContext& site_;
  const StationGroup& group_;
  std::string database_;
  PathResolver::Pass pass_;  // the group's station folder is looked at once per walk
  WalkReports reports_;
};

}  // namespace

void UpdateStations(const SiteContext& site, const StationGroup& group) {
  std::optional<StationWalk> walk;
  try {
    Database database = OpenWorkingList(site, group.database);
    walk.emplace(site, group, database.displayName());
    StationFileMemory::Shared().BeginWalk(group.procedure);
    Recordset records = database.OpenRecordset(group.query);
    if (!records.eof()) records.MoveFirst();  // a site without such stations has none to update
    while (!records.eof()) {
      walk->UpdateRecord(records);
      records.MoveNext();  // stores the record just left
    }
    records.Close();
    database.Close();
    StationFileMemory::Shared().EndWalk(group.procedure);
  } catch (const HubError& error) {
    if (walk) walk->SendReports();  // of the records walked before the walk was abandoned
    throw error.WithTask(std::string(group.procedure));
  }
  walk->SendReports();
}

void UpdateBoosters(const SiteContext& site) { UpdateStations(site, kBoosterStations); }

void UpdateAlbBoosters(const SiteContext& site) { UpdateStations(site, kAlbBoosterStations); }

void UpdatePlants(const SiteContext& site) { UpdateStations(site, kPlantStations); }

}  // namespace grd
