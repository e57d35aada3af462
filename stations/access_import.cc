/*
 * Copies every user table of an Access file into a new SQLite database. It checks the input's
 * format and whether the output may be replaced, then reads each table whole through AccessFile.
 * All tables are written inside one transaction into a temporary file beside the target, and that
 * file is renamed onto the target. On any failure, the temporary file is removed.
 */
#include "stations/access_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/hub_error.h"
#include "platform/temp_files.h"
#include "stations/access_file.h"
#include "stations/database.h"
#include "stations/sqlite_connection.h"

namespace grd {
namespace {

// An empty file beside target, named after it, for the new database to grow in.
std::filesystem::path MakeTemporaryFile(const std::filesystem::path& target) {
  std::string pattern = HubTempPattern(target);
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw HubError(target.string(), "cannot create a temporary file beside it");
  fchmod(fd, 0644);  // mkstemp's 0600 would hide the list from other users
  close(fd);
  // The path mkstemp filled in is returned; the empty file stays there for SqliteConnection to
  // open.
  return pattern;
}

void WriteTable(SqliteConnection& connection, const AccessTable& table) {
  std::string create = "CREATE TABLE " + QuoteIdentifier(table.name) + " (";
  std::string insert = "INSERT INTO " + QuoteIdentifier(table.name) + " VALUES (";
  for (size_t i = 0; i < table.fields.size(); ++i) {
    create += (i > 0 ? ", " : "") + QuoteIdentifier(table.fields[i].name) + " " +
              table.fields[i].declaredType;
    // One placeholder per field: fields a and b give INSERT INTO ... VALUES (?, ?).
    insert += (i > 0 ? ", ?" : "?");
  }
  connection.Execute(create + ")");
  if (table.fields.empty()) return;
  Statement statement(connection, insert + ")");
  for (const std::vector<FieldValue>& row : table.rows) {
    // Resets the prepared statement, so the one statement serves every row.
    statement.Reset();
    for (size_t i = 0; i < row.size(); ++i) {
      // Stored as the column keeps it, so the copy reads back as the original did.
      const std::optional<FieldValue> stored = ToStoredValue(table.fields[i].kind, row[i]);
      // When ToStoredValue gives nothing, the value is bound as it was read.
      statement.Bind(static_cast<int>(i + 1), stored ? *stored : row[i]);
    }
    statement.Step();
  }
}

}  // namespace

std::vector<ImportedTable> ImportAccessDatabase(const std::filesystem::path& in,
                                                const std::filesystem::path& out, bool replace) {
  const DatabaseFormat format = ReadDatabaseFormat(in);
  if (format == DatabaseFormat::kMissing) throw HubError(in.string(), "database file not found");
  if (format != DatabaseFormat::kAccess) throw HubError(in.string(), "not an Access database");
  std::error_code error;
  // The error code keeps exists from throwing; a path it cannot check counts as absent.
  if (!replace && std::filesystem::exists(out, error)) {
    throw HubError(out.string(), "the file exists already");
  }

  AccessFile source(in, in.string());
  // Made only after the source opened, so an unreadable Access file leaves no temporary file
  // behind.
  const std::filesystem::path temporary = MakeTemporaryFile(out);
  std::vector<ImportedTable> imported;
  try {
    {
      SqliteConnection target(temporary, out.string(), true);
      // Renamed into place only when whole: no journal, which a kill would leave behind.
      target.Execute("PRAGMA journal_mode = OFF");
      target.Execute("BEGIN");
      for (const std::string& name : source.TableNames()) {
        const AccessTable table = source.ReadTable(name);
        WriteTable(target, table);
        imported.push_back({table.name, table.rows.size(), table.unreadFields});
      }
      target.Execute("COMMIT");
    }
    std::filesystem::rename(temporary, out);
  } catch (const std::filesystem::filesystem_error& e) {
    std::filesystem::remove(temporary, error);
    throw HubError(out.string(), std::string("cannot write the database: ") + e.what());
  } catch (...) {
    std::filesystem::remove(temporary, error);
    throw;
  }
  return imported;
}

}  // namespace grd
