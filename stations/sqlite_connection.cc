/*
 * Wraps an SQLite connection, its prepared statements and the quoting of identifiers so that every
 * SQLite failure surfaces as a HubError carrying the connection's display name. A Statement
 * borrows its SqliteConnection, which must outlive it, and reports errors through the connection's
 * Fail, which reads SQLite's message for the last failure on that handle. Statements are stepped
 * until Step returns false, then reset before being bound again.
 */
#include "stations/sqlite_connection.h"

#include "platform/hub_error.h"

namespace grd {
namespace {

// The hub's connections are each used by one thread at a time (SQLITE_OPEN_NOMUTEX), and it never
// asks SQLite for its memory figures: set before the library's first use, this spares a lock on
// every call and allocation. Too late (a program that used SQLite first), it changes nothing.
const bool kSqliteConfigured = [] {
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  return true;
}();

}  // namespace

// Each inner double quote is doubled and the whole is wrapped in quotes, so a"b becomes "a""b" and
// any name can be used as an identifier.
std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

SqliteConnection::SqliteConnection(const std::filesystem::path& file, std::string displayName,
                                   bool create)
    : displayName_(std::move(displayName)) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  // SQLite can hand back a handle even when the open fails, so it is closed here and the message
  // read from it first; a null handle means SQLite could not allocate one.
  if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw HubError(displayName_, "cannot open the database: " + message);
  }
  // Extended result codes make the error codes more specific; the text that Fail reports comes
  // from sqlite3_errmsg either way.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kListBusyTimeoutMs);
}

SqliteConnection::~SqliteConnection() { sqlite3_close_v2(db_); }

void SqliteConnection::Execute(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // SQLite's own message is copied before it is freed with sqlite3_free; sqlite3_errmsg is used
    // when exec gave none.
    const std::string message = error != nullptr ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw HubError(displayName_, message);
  }
}

void SqliteConnection::Fail(std::string_view what) const {
  throw HubError(displayName_, std::string(what) + ": " + sqlite3_errmsg(db_));
}

std::optional<std::string> SqliteConnection::FindTable(std::string_view name) {
  Statement find(
      *this, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
  find.Bind(1, std::string(name));
  if (!find.Step()) return std::nullopt;
  return find.ColumnText(0);
}

std::vector<std::string> SqliteConnection::TableNames() {
  Statement list(*this,
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                 "'sqlite\\_%' ESCAPE '\\' ORDER BY rowid");
  std::vector<std::string> names;
  while (list.Step()) names.push_back(list.ColumnText(0));
  return names;
}

std::vector<FieldInfo> SqliteConnection::TableFields(const std::string& table) {
  Statement info(*this, "SELECT name, type FROM pragma_table_info(?1)");
  info.Bind(1, table);
  std::vector<FieldInfo> fields;
  while (info.Step()) {
    FieldInfo field{info.ColumnText(0), info.ColumnText(1)};
    field.kind = KindOfDeclaredType(field.declaredType);
    fields.push_back(std::move(field));
  }
  return fields;
}

Statement::Statement(SqliteConnection& connection, std::string_view sql) : connection_(connection) {
  // The explicit length lets the string_view be used without a terminating NUL. On failure
  // statement_ stays null, and finalizing null in the destructor does nothing.
  if (sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &statement_,
                         nullptr) != SQLITE_OK) {
    connection.Fail("cannot prepare \"" + std::string(sql) + "\"");
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::BindText(int index, std::string_view text) {
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_STATIC) != SQLITE_OK) {
    connection_.Fail("cannot bind a value");
  }
}

void Statement::Bind(int index, const FieldValue& value) {
  int rc = SQLITE_OK;
  if (const auto* v = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(statement_, index, *v);
  } else if (const auto* v = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(statement_, index, *v);
  } else if (IsNull(value)) {
    rc = sqlite3_bind_null(statement_, index);
  } else {
    // The text is a local copy, so SQLITE_TRANSIENT makes SQLite take its own copy before the
    // string goes away.
    const std::string text = FieldValueToText(value);
    rc = sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) connection_.Fail("cannot bind a value");
}

bool Statement::Step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The SQL text is copied before the reset so that it can go into the message, and the reset
  // leaves the statement ready to be stepped again.
  const std::string sql = sqlite3_sql(statement_);
  sqlite3_reset(statement_);
  connection_.Fail("\"" + sql + "\" failed");
}

void Statement::Reset() {
  sqlite3_reset(statement_);
  // Unlike Rewind, Reset also sets every bound parameter back to NULL.
  sqlite3_clear_bindings(statement_);
}

void Statement::Rewind() { sqlite3_reset(statement_); }

FieldValue Statement::Column(int index) const {
  switch (sqlite3_column_type(statement_, index)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(statement_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement_, index);
    case SQLITE_NULL:
      return {};
    default:  // text, and blobs as their bytes
      return ColumnText(index);
  }
}

std::string Statement::ColumnText(int index) const {
  // Reading the value as a blob keeps its bytes exactly, embedded NULs included. The pointer is
  // taken before the size, in that order. A NULL or zero-length value gives an empty string.
  const void* data = sqlite3_column_blob(statement_, index);
  const int size = sqlite3_column_bytes(statement_, index);
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace grd
