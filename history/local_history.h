// The history's SQLite file, "history.sqlite" in WorkDir: every kept row, whether it has reached
// the PostgreSQL server, the last time kept per station and logger, and the history's own notes
// (last prune, last send). WAL, so readers (the history command) never hold a cycle up.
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

namespace grd {

class SqliteConnection;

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
};

struct HistoryStatus {
  int64_t rows = 0;
  int64_t unsent = 0;
  std::optional<HistoryRow> oldestUnsent;
  std::string lastSend;  // "YYYY-MM-DD HH:MM:SS", empty when nothing was ever sent
};

class LocalHistory {
 public:
  // Opens the file, made with its tables when missing. HubError (naming displayName) when it
  // cannot be opened or made. readOnly opens an existing file only and makes nothing.
  LocalHistory(const std::filesystem::path& file, std::string displayName, bool readOnly = false);
  ~LocalHistory();
  LocalHistory(const LocalHistory&) = delete;
  LocalHistory& operator=(const LocalHistory&) = delete;

  // The last reported time kept of each (kind, name).
  std::map<std::pair<std::string, std::string>, DateTime> LatestTimes();
  // Appends rows in one transaction (a row already kept under its key is passed over) and
  // notes each (kind, name)'s time; unsent marks them for the server. HubError on failure, with
  // nothing of them kept.
  void Append(const std::vector<HistoryRow>& rows, bool unsent);

  // The oldest unsent rows, at most limit of them, with their row ids.
  std::vector<std::pair<int64_t, HistoryRow>> Unsent(size_t limit);
  // Marks the unsent rows up to and including that id as sent.
  void MarkSentUpTo(int64_t id);

  // One step of pruning: looks at the next `window` rows from the cursor (a row id; 0 at the
  // start), deletes those sent and reported before cutoff, and returns the cursor for the next
  // step, or nothing when the rows from here on are all younger (the prune is done).
  std::optional<int64_t> PruneStep(const DateTime& cutoff, int64_t cursor, int window);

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
  std::unique_ptr<SqliteConnection> db_;
};

// The query as the live view's API asks it: at most kMaxQueryRows rows, read-only; a missing
// file gives no rows.
std::vector<HistoryRow> QueryHistory(const std::filesystem::path& file, const HistoryQuery& query);

}  // namespace grd
