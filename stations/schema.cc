/*
 * Holds the system's table definitions from schema_files::kSql, each keyed by the name its CREATE
 * TABLE text gives. It uses them to list the known tables, to return one definition, or to create
 * chosen tables in an SQLite file. Creation checks every name and the file's format before
 * touching the file, then makes all the tables in one immediate transaction, so either all of them
 * appear or none do.
 */
#include "stations/schema.h"

#include "platform/hub_error.h"
#include "platform/paths.h"
#include "stations/database.h"
#include "stations/schema_files.h"
#include "stations/sqlite_connection.h"

namespace grd {
namespace {

struct Definition {
  std::string table;
  std::string sql;
};

// The table of a schema file: the name after its "CREATE TABLE".
std::string TableOf(std::string_view sql) {
  // For example, "CREATE TABLE Log (" gives "Log"; the name ends at the first space, "(" or
  // newline, or at the end of the text, and text without the prefix gives an empty name.
  constexpr std::string_view kCreate = "CREATE TABLE ";
  const size_t at = sql.find(kCreate);
  if (at == std::string_view::npos) return {};
  const size_t start = at + kCreate.size();
  const size_t end = sql.find_first_of(" (\n", start);
  return std::string(sql.substr(start, end - start));
}

const std::vector<Definition>& Definitions() {
  // Built once, on first use, and kept for the life of the process; C++ static initialization runs
  // it only once even with several threads.
  static const std::vector<Definition> definitions = [] {
    std::vector<Definition> all;
    for (const char* sql : schema_files::kSql) all.push_back({TableOf(sql), sql});
    return all;
  }();
  return definitions;
}

const Definition* FindDefinition(std::string_view table) {
  for (const Definition& definition : Definitions()) {
    if (EqualsIgnoringCase(definition.table, table)) {
      return &definition;
    }
  }
  return nullptr;
}

std::string KnownList() {
  std::string list;
  for (const Definition& definition : Definitions()) {
    list += (list.empty() ? "" : ", ") + definition.table;
  }
  return list;
}

}  // namespace

std::vector<std::string> KnownTables() {
  std::vector<std::string> names;
  for (const Definition& definition : Definitions()) names.push_back(definition.table);
  return names;
}

std::optional<std::string> TableDefinition(std::string_view table) {
  const Definition* definition = FindDefinition(table);
  if (definition == nullptr) return std::nullopt;
  return definition->sql;
}

void CreateTables(const std::filesystem::path& sqliteFile, const std::vector<std::string>& tables) {
  const std::string file = sqliteFile.string();
  std::vector<const Definition*> wanted;
  for (const std::string& table : tables) {
    const Definition* definition = FindDefinition(table);
    // Every name is checked before the file is opened, so one unknown name leaves the file as it
    // was.
    if (definition == nullptr) {
      throw HubError(file, "unknown table '" + table + "'; the known tables are " + KnownList());
    }
    wanted.push_back(definition);
  }
  const DatabaseFormat format = ReadDatabaseFormat(sqliteFile);
  if (format == DatabaseFormat::kAccess) {
    throw HubError(file,
                   "an Access database cannot take new tables; convert it with "
                   "\"grd-hub db import\"");
  }
  if (format == DatabaseFormat::kUnknown) {
    // An unknown format passes only for a file of size zero; a failure to read the size is
    // rejected as well.
    std::error_code error;  // an empty file is an empty SQLite database
    if (std::filesystem::file_size(sqliteFile, error) != 0 || error) {
      throw HubError(file, "not an SQLite database");
    }
  }
  try {
    SqliteConnection connection(sqliteFile, file, true);
    // BEGIN IMMEDIATE takes the write lock at once, so the existence checks and the creates all
    // see the same state of the file.
    connection.Execute("BEGIN IMMEDIATE");
    try {
      for (const Definition* definition : wanted) {
        if (connection.FindTable(definition->table)) {
          throw HubError(file, "table '" + definition->table + "' exists already");
        }
        connection.Execute(definition->sql);
      }
      connection.Execute("COMMIT");
    } catch (...) {
      // The rollback's own result is ignored so that the first exception is the one rethrown.
      sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (...) {
    // A file made here is left out when its tables could not be made.
    std::error_code error;
    // Only a file that did not exist before is removed; an existing file keeps what it had, since
    // the rollback undid the new tables.
    if (format == DatabaseFormat::kMissing) std::filesystem::remove(sqliteFile, error);
    throw;
  }
}

}  // namespace grd
