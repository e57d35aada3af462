/*
 * Wraps sqlite3 for the list writers. SqliteFile's constructor deletes any old file, opens a new
 * one, turns off the journal and syncing, and begins a transaction, so everything until Commit is
 * one transaction. SqliteStatement is prepared once and bound with chained calls. Run steps it,
 * then resets it and clears its bindings, so the same statement takes the next row. Every sqlite
 * failure becomes std::runtime_error carrying sqlite's message.
 */
#include "demo/sqlite_file.h"

#include <stdexcept>

#include "stations/schema.h"

namespace grd::demo {
namespace fs = std::filesystem;

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  Check(sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr),
        "prepare");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement& SqliteStatement::BindNull(int index) {
  Check(sqlite3_bind_null(statement_, index), "bind");
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, int value) {
  Check(sqlite3_bind_int(statement_, index, value), "bind");
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, double value) {
  Check(sqlite3_bind_double(statement_, index, value), "bind");
  return *this;
}

// SQLITE_TRANSIENT makes sqlite copy the text, so temporaries such as the concatenated names may
// end as soon as Bind returns.
SqliteStatement& SqliteStatement::Bind(int index, std::string_view value) {
  Check(sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT),
        "bind");
  return *this;
}

void SqliteStatement::Run() {
  const int code = sqlite3_step(statement_);
  // A step that yields a row also counts as done; any other code is not SQLITE_OK, so Check
  // throws.
  if (code != SQLITE_DONE && code != SQLITE_ROW) Check(code, "step");
  // Without the reset and clear, the next round of binds would fail on a statement that has
  // already run.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

void SqliteStatement::Check(int code, const char* what) {
  if (code != SQLITE_OK) {
    throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
  }
}

SqliteFile::SqliteFile(const fs::path& file) : file_(file) {
  // The table is always created in a new, empty file; a missing file is not an error.
  fs::remove(file);
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
    // db_ stays null when sqlite cannot allocate the handle, so there is no message to read from
    // it.
    const std::string cause = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot make " + file.string() + ": " + cause);
  }
  // A file that is made in one go needs no journal; a failure leaves it to be made again.
  Execute("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;");
}

SqliteFile::~SqliteFile() { sqlite3_close(db_); }

void SqliteFile::CreateTable(std::string_view table) {
  const std::optional<std::string> sql = TableDefinition(table);
  if (!sql) throw std::runtime_error("no table " + std::string(table) + " in the schema");
  Execute(*sql);
}

void SqliteFile::Execute(std::string_view sql) {
  char* error = nullptr;
  // Copied into a std::string because sqlite3_exec needs a null-terminated text, which a
  // string_view need not be.
  if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string cause = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(file_.string() + ": " + cause);
  }
}

// Ends the transaction begun in the constructor; without it the rows would be rolled back when the
// file closes.
void SqliteFile::Commit() { Execute("COMMIT;"); }

}  // namespace grd::demo
