/*
 * Inspects a list file without changing it. The format is checked first; an SQLite file is then
 * read through a read-only connection and an Access file through AccessFile, to find a table
 * without regard to case and to give either its field names or one field's values. The system's
 * fields are taken by building the table's schema definition in an in-memory SQLite database and
 * asking SQLite for its fields, then compared with the file's.
 */
#include "stations/list_shape.h"

#include <sqlite3.h>

#include <memory>
#include <optional>

#include "platform/hub_error.h"
#include "platform/paths.h"
#include "stations/access_file.h"
#include "stations/database.h"
#include "stations/schema.h"
#include "stations/sqlite_connection.h"

namespace grd {
namespace {

// One read-only SQLite connection.
class ReadOnlySqlite {
 public:
  ReadOnlySqlite(const std::filesystem::path& file, const std::string& displayName)
      : displayName_(displayName) {
    // SQLITE_OPEN_NOMUTEX drops SQLite's locking of the connection, so one object must be used by
    // one thread at a time.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      // sqlite3_open_v2 can leave a handle even when it fails; that handle holds the error text
      // and still has to be closed, while a null handle means SQLite could not allocate one.
      const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close_v2(db_);
      throw HubError(displayName_, "cannot open the database: " + why);
    }
    // A lock held by a writer is waited on for up to kListBusyTimeoutMs before a step fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db_, kListBusyTimeoutMs);
  }
  ~ReadOnlySqlite() { sqlite3_close_v2(db_); }
  ReadOnlySqlite(const ReadOnlySqlite&) = delete;
  ReadOnlySqlite& operator=(const ReadOnlySqlite&) = delete;

  // The rows of a query with one text parameter (empty: none), each as its column values.
  std::vector<std::vector<FieldValue>> Query(const std::string& sql, const std::string& text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail();
    // The statement is finalized on every exit, including the throws from Fail in the loop below.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(statement, sqlite3_finalize);
    // An empty text is never bound, so a query whose ?1 stays unbound reads it as NULL;
    // SQLITE_TRANSIENT makes SQLite keep its own copy of the text.
    if (!text.empty()) sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::vector<FieldValue>> rows;
    int rc = 0;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<FieldValue>& row = rows.emplace_back();
      // Each value keeps SQLite's storage class: NULL, integer, real, or text.
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_NULL:
            row.emplace_back(std::monostate{});
            break;
          case SQLITE_INTEGER:
            row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(statement, i)));
            break;
          case SQLITE_FLOAT:
            row.emplace_back(sqlite3_column_double(statement, i));
            break;
          // Covers SQLITE_TEXT and SQLITE_BLOB; both are taken as bytes with their byte count, so
          // a zero byte inside a value does not cut it short.
          default: {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            row.emplace_back(std::string(bytes, sqlite3_column_bytes(statement, i)));
          }
        }
      }
    }
    // Any step result other than SQLITE_DONE, such as a lock still held after the timeout, becomes
    // a HubError with SQLite's message.
    if (rc != SQLITE_DONE) Fail();
    return rows;
  }

  std::optional<std::string> FindTable(std::string_view table) {
    // COLLATE NOCASE folds ASCII case only; the row gives the name as the file spells it, and when
    // several match, the first one returned is used.
    const auto rows =
        Query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE",
              std::string(table));
    if (rows.empty()) return std::nullopt;
    return FieldValueToText(rows.front().front());
  }

  std::vector<std::string> Fields(const std::string& table) {
    std::vector<std::string> names;
    for (const auto& row : Query("SELECT name FROM pragma_table_info(?1)", table)) {
      names.push_back(FieldValueToText(row.front()));
    }
    return names;
  }

 private:
  [[noreturn]] void Fail() const { throw HubError(displayName_, sqlite3_errmsg(db_)); }

  sqlite3* db_ = nullptr;
  std::string displayName_;
};

// Missing and unknown files become HubErrors here, so callers treat any other returned format as
// Access.
DatabaseFormat RequireList(const std::filesystem::path& file, const std::string& displayName) {
  const DatabaseFormat format = ReadDatabaseFormat(file, displayName);
  if (format == DatabaseFormat::kMissing) throw HubError(displayName, "database file not found");
  if (format == DatabaseFormat::kUnknown) {
    throw HubError(displayName, "not an SQLite or Access database");
  }
  return format;
}

std::vector<std::string> NamesOf(const std::vector<FieldInfo>& fields) {
  std::vector<std::string> names;
  for (const FieldInfo& field : fields) names.push_back(field.name);
  return names;
}

// Keeps the order of wanted; for example, wanted {"ID", "Name"} and present {"id"} give {"Name"}.
std::vector<std::string> Missing(const std::vector<std::string>& wanted,
                                 const std::vector<std::string>& present) {
  std::vector<std::string> missing;
  for (const std::string& name : wanted) {
    bool found = false;
    for (const std::string& have : present) found = found || EqualsIgnoringCase(name, have);
    if (!found) missing.push_back(name);
  }
  return missing;
}

}  // namespace

// The fields come from SQLite reading the definition instead of from parsing the SQL text here, so
// their spelling is exactly what SQLite reports.
std::vector<std::string> SchemaFields(std::string_view table) {
  const std::optional<std::string> definition = TableDefinition(table);
  if (!definition) return {};
  // The definition made in memory names its fields as SQLite reads them.
  SqliteConnection memory(":memory:", "schema", true);
  memory.Execute(*definition);
  const std::optional<std::string> name = memory.FindTable(table);
  return NamesOf(memory.TableFields(*name));
}

ListTableShape ReadListTableShape(const std::filesystem::path& file, const std::string& displayName,
                                  std::string_view table) {
  ListTableShape shape;
  std::vector<std::string> present;
  // In both branches a table that is not found leaves the shape with an empty name and no missing
  // fields.
  if (RequireList(file, displayName) == DatabaseFormat::kSqlite) {
    ReadOnlySqlite list(file, displayName);
    const std::optional<std::string> found = list.FindTable(table);
    if (!found) return shape;
    shape.table = *found;
    present = list.Fields(*found);
  } else {
    const AccessFile list(file, displayName);
    const std::optional<std::string> found = list.FindTable(table);
    if (!found) return shape;
    shape.table = *found;
    present = NamesOf(list.TableFields(*found));
  }
  // For a table the schema does not define, SchemaFields gives none, so nothing is reported
  // missing.
  shape.missingFields = Missing(SchemaFields(table), present);
  return shape;
}

std::vector<FieldValue> ReadListField(const std::filesystem::path& file,
                                      const std::string& displayName, std::string_view table,
                                      std::string_view field) {
  std::vector<FieldValue> values;
  const auto noTable = [&] {
    return HubError(displayName, "no table '" + std::string(table) + "'");
  };
  const auto noField = [&] {
    return HubError(displayName,
                    "table '" + std::string(table) + "' has no field '" + std::string(field) + "'");
  };
  if (RequireList(file, displayName) == DatabaseFormat::kSqlite) {
    ReadOnlySqlite list(file, displayName);
    const std::optional<std::string> found = list.FindTable(table);
    if (!found) throw noTable();
    std::optional<std::string> column;
    // When several fields match without regard to case, the last one wins; its stored spelling is
    // used in the query.
    for (const std::string& name : list.Fields(*found)) {
      if (EqualsIgnoringCase(name, field)) column = name;
    }
    if (!column) throw noField();
    // Both names are quoted as identifiers, ORDER BY rowid gives table order, and the empty text
    // binds no parameter.
    for (auto& row : list.Query("SELECT " + QuoteIdentifier(*column) + " FROM " +
                                    QuoteIdentifier(*found) + " ORDER BY rowid",
                                {})) {
      values.push_back(std::move(row.front()));
    }
    return values;
  }
  const AccessFile list(file, displayName);
  const std::optional<std::string> found = list.FindTable(table);
  if (!found) throw noTable();
  // The whole Access table is read, then only the one column is moved out of each row.
  AccessTable records = list.ReadTable(*found);
  std::optional<size_t> index;
  for (size_t i = 0; i < records.fields.size(); ++i) {
    if (EqualsIgnoringCase(records.fields[i].name, field)) index = i;
  }
  if (!index) throw noField();
  for (auto& row : records.rows) values.push_back(std::move(row[*index]));
  return values;
}

}  // namespace grd
