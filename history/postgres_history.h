// The history on a PostgreSQL server, through libpq: the tables and their indexes are made when
// missing or brought up to this version (under a version table, one hub at a time; the tables of
// an older version keep their rows), and rows go in by one COPY per batch; a row
// already there (same site, kind, name, field, reported time; an alarm event: same site and uid)
// is passed over, so a batch sent twice keeps each row once. Every wait ends at a deadline:
// connecting, each statement, each read and write of the connection run non-blocking against it,
// and a connection that misses it is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "history/history_row.h"
#include "history/history_settings.h"

struct pg_conn;

namespace grd {

// The server cannot be reached, refused a statement, or did not answer in time; a statement
// refused has the server's SQLSTATE ("42P01": no such table).
class PostgresError : public std::runtime_error {
 public:
  explicit PostgresError(const std::string& what, std::string sqlState = {})
      : std::runtime_error(what), sqlState_(std::move(sqlState)) {}
  const std::string& sqlState() const { return sqlState_; }

 private:
  std::string sqlState_;
};

inline constexpr char kPostgresTable[] = "history_readings";
inline constexpr char kPostgresJournalTable[] = "alarm_journal";
inline constexpr char kPostgresVersionTable[] = "history_schema";
inline constexpr int kPostgresSchemaVersion = 3;

// Version by version, what makes the tables of that version from the one before (every statement
// also does nothing when what it makes is there). A step runs once, by the first hub that finds
// the tables older, within a time of its own: it may build an index over every row there.
const std::vector<std::pair<int, std::string>>& PostgresMigrations();

// The connection string for messages: every setting libpq reads from it but the password
// ("host=db.example user=hub dbname=scada"); a text libpq cannot read is named so, unquoted.
std::string ConnectionForMessages(const std::string& connection);

class PostgresHistory {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PostgresHistory(HistorySettings settings);
  ~PostgresHistory();
  PostgresHistory(const PostgresHistory&) = delete;
  PostgresHistory& operator=(const PostgresHistory&) = delete;

  // Connects when not connected and makes the tables when missing. PostgresError on failure.
  void Open(Clock::time_point deadline);
  // Sends rows in one statement and one transaction: all of them are there afterwards, or none
  // of this call (PostgresError; the connection is then dropped). A table dropped since it was
  // made is made again, as at the first connection, and the rows sent into it.
  void Send(const std::vector<HistoryRow>& rows, Clock::time_point deadline);
  // The same for events of the alarms' journal: an event already there (same site and uid) is
  // passed over.
  void SendJournal(const std::vector<JournalRow>& rows, Clock::time_point deadline);
  bool connected() const { return conn_ != nullptr; }
  void Disconnect();

  // Runs SQL and returns the first column of the last row of its last result ("" when none):
  // for the history command and the tests. makeTables false only connects.
  std::string QueryValue(const std::string& sql, Clock::time_point deadline,
                         bool makeTables = true);

 private:
  void Connect(Clock::time_point deadline);
  void MakeTables(Clock::time_point deadline);
  // Sends `count` rows, each written by `row` in COPY's text form, into `table`'s columns.
  void CopyIn(const std::string& table, const std::string& columns, size_t count,
              const std::function<void(size_t, std::string&)>& row, Clock::time_point deadline);
  void CopyInOnce(const std::string& table, const std::string& columns, size_t count,
                  const std::function<void(size_t, std::string&)>& row, Clock::time_point deadline);
  // Runs SQL (several statements may follow each other); returns the first column of the last
  // row of the last result that has rows.
  std::string Execute(const std::string& sql, Clock::time_point deadline);
  // Writes what libpq holds for the server.
  void Flush(Clock::time_point deadline);
  // Reads results until the last (or, untilCopy, until the server waits for COPY data); a
  // statement that failed fails the whole.
  std::string Collect(Clock::time_point deadline, bool untilCopy);
  void WaitFor(bool write, Clock::time_point deadline, const char* what);
  [[noreturn]] void Fail(const std::string& cause, const std::string& sqlState = {});

  HistorySettings settings_;
  pg_conn* conn_ = nullptr;
  bool tablesChecked_ = false;
};

}  // namespace grd
