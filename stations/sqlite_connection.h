// A thin owner of an SQLite connection and its prepared statements; every failure is a HubError
// naming the database file.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stations/field_value.h"
#include "stations/row_source.h"

namespace grd {

// How long an open of a list waits for a lock that another program holds, and so how long the
// hourly copy waits for a locked working list.
inline constexpr int kListBusyTimeoutMs = 5000;

class SqliteConnection {
 public:
  // Opens an existing file read-write, or creates it when create is set. Waits up to a few
  // seconds for a lock held by another connection before a statement fails.
  SqliteConnection(const std::filesystem::path& file, std::string displayName, bool create);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() const { return db_; }
  const std::string& displayName() const { return displayName_; }

  // Runs statements that return no rows.
  void Execute(const std::string& sql);
  // A HubError for the last failure of this connection: "<what>: <SQLite's message>".
  [[noreturn]] void Fail(std::string_view what) const;

  // The table's name as the file spells it, matched without regard to case; nothing when absent.
  std::optional<std::string> FindTable(std::string_view name);
  // The user tables, in the order they were made.
  std::vector<std::string> TableNames();
  // The fields of a table, in table order.
  std::vector<FieldInfo> TableFields(const std::string& table);

 private:
  sqlite3* db_ = nullptr;
  std::string displayName_;
};

// BEGIN IMMEDIATE on construction; a transaction that did not reach Commit is rolled back when the
// guard goes.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteConnection& db) : db_(db) { db_.Execute("BEGIN IMMEDIATE"); }
  ~SqliteTransaction() {
    if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  void Commit() {
    db_.Execute("COMMIT");
    done_ = true;
  }

 private:
  SqliteConnection& db_;
  bool done_ = false;
};

class Statement {
 public:
  Statement(SqliteConnection& connection, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds (1-based) index; text as UTF-8, a DateTime as its "YYYY-MM-DD HH:MM:SS" text.
  void Bind(int index, const FieldValue& value);
  // Binds text without copying it: `text` must stay as it is until the statement is next reset.
  void BindText(int index, std::string_view text);
  // True while a row is ready; throws HubError on failure.
  bool Step();
  void Reset();
  // Resets for another step, the values bound kept.
  void Rewind();

  FieldValue Column(int index) const;
  int64_t ColumnInteger(int index) const { return sqlite3_column_int64(statement_, index); }
  std::string ColumnText(int index) const;
  bool ColumnIsNull(int index) const {
    return sqlite3_column_type(statement_, index) == SQLITE_NULL;
  }

 private:
  SqliteConnection& connection_;
  sqlite3_stmt* statement_ = nullptr;
};

// "name" with inner double quotes doubled: a name as an SQL identifier.
std::string QuoteIdentifier(std::string_view name);

}  // namespace grd
