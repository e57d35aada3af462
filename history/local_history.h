// The history's SQLite file, "history.sqlite" in WorkDir: every kept row, which readings have not
// reached the PostgreSQL server yet, the last time kept per station and logger, and the history's
// own notes (last prune, last send). WAL, so readers (the history command) never hold a cycle up.
//
// Each station, logger and plant feed of a site is a "thing" with a number; a reading is one row
// kept by (thing, reported time) with its values together, so a cycle appends one row per thing
// that reported and a query for one thing reads only its rows. Times are kept as whole seconds
// from 1970-01-01 00:00:00 of the lists' own clock. The view history_rows shows the rows a value a
// row, as the server's table holds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/history_row.h"
#include "history/list_readings.h"

namespace grd {

class SqliteConnection;
class Statement;

inline constexpr char kHistoryFileName[] = "history.sqlite";

// The most rows one query answers (the live view and its API ask through it).
inline constexpr size_t kMaxQueryRows = 10000;

// Rows of one field (or all fields) of one thing, by reported time, both ends included.
struct HistoryQuery {
  std::string kind;
  std::string name;
  std::string field;  // empty: every field
  std::optional<DateTime> from;
  std::optional<DateTime> to;
  // The same name as a list written in the site's code page holds it, when that differs: the
  // rows of either are answered.
  std::string alsoName = {};
};

struct HistoryStatus {
  int64_t rows = 0;
  int64_t unsent = 0;
  std::optional<HistoryRow> oldestUnsent;
  std::string lastSend;  // "YYYY-MM-DD HH:MM:SS", empty when nothing was ever sent
};

// A thing the history keeps rows of, as the cycle knows it: its number in the file (0 while it has
// none) and the last reported time kept (or found in the lists at the start).
struct KeptThing {
  int64_t id = 0;
  std::optional<DateTime> latest;
};

// (kind, name)
using ThingKey = std::pair<std::string, std::string>;

// A reading to append, and the thing it belongs to (its number is filled in for a new thing).
struct HistoryAppend {
  KeptThing* thing;
  const ListReading* reading;
};

// Unsent rows, whole readings only, oldest first; lastId marks them sent (MarkSentUpTo).
struct UnsentBatch {
  std::vector<HistoryRow> rows;
  size_t readings = 0;
  int64_t lastId = 0;
};

class LocalHistory {
 public:
  // Opens the file, made with its tables when missing. HubError (naming displayName) when it
  // cannot be opened or made. readOnly opens an existing file only and makes nothing.
  LocalHistory(const std::filesystem::path& file, std::string displayName, bool readOnly = false);
  ~LocalHistory();
  LocalHistory(const LocalHistory&) = delete;
  LocalHistory& operator=(const LocalHistory&) = delete;

  // The things of a site the file knows (their latest time left unknown: see Kept).
  std::map<ThingKey, KeptThing> Things(const std::string& site);
  // Whether a reading of that thing at that time is kept.
  bool Kept(int64_t thing, const DateTime& reported);
  // Appends the readings of the site in one transaction (a reading already kept at its time is
  // passed over) and gives new things their number; unsent marks the readings for the server.
  // Returns the rows (values) kept. HubError on failure, with nothing of them kept and the
  // things' numbers as they were.
  size_t Append(const std::string& site, const DateTime& cycle,
                const std::vector<HistoryAppend>& readings, bool unsent);

  // The oldest unsent readings, at most `readings` of them, as rows.
  UnsentBatch Unsent(size_t readings);
  // Marks the unsent readings up to and including that batch's lastId as sent.
  void MarkSentUpTo(int64_t id);
  bool HasUnsent();

  // One step of pruning: deletes the rows of the oldest `minutes` minutes that lie wholly before
  // cutoff; false when no row before the cutoff's minute is left (the prune is done). Call it
  // only while nothing is unsent.
  bool PruneStep(const DateTime& cutoff, int minutes);

  HistoryStatus Status();
  int64_t UnsentCount();
  // Rows matching the query in reported order (then field), at most limit (0: all), each
  // handed to `row`.
  void Query(const HistoryQuery& query, size_t limit,
             const std::function<void(const HistoryRow&)>& row);

  // The history's own notes ("last prune", "last send").
  std::optional<std::string> Note(const std::string& key);
  void SetNote(const std::string& key, const std::string& value);

 private:
  void MoveFromFirstLayout();

  std::unique_ptr<SqliteConnection> db_;
  std::unique_ptr<Statement> kept_;
};

// The query as the live view's API asks it: at most kMaxQueryRows rows, read-only, on a connection
// of its own that is closed before it returns; a missing file gives no rows.
std::vector<HistoryRow> QueryHistory(const std::filesystem::path& file, const HistoryQuery& query);
// The same, each row handed to `row` as it is read, so that no answer holds them all; returns how
// many were given.
size_t QueryHistory(const std::filesystem::path& file, const HistoryQuery& query,
                    const std::function<void(const HistoryRow&)>& row);

}  // namespace grd
