/*
 * Builds a throwaway site under a temporary folder and works on its files through Windows-form
 * paths. The constructor makes host folders for drives c and e and hands that drive table to the
 * PathResolver. Files, Reporter and SiteContext are then built from it in member order, which is
 * why dir_ has to be declared first. Each helper goes through Host to turn a path such as E:\log
 * into its host path. It then writes bytes, sets times, or opens the file with SQLite to run SQL
 * or read back one value.
 */
#include "tests/support/site_fixture.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <stdexcept>

#include "platform/file_identity.h"
#include "stations/schema.h"

namespace grd::test {
namespace fs = std::filesystem;

namespace {

// Each drive letter maps to a subfolder of root named by the lowercase letter, made here so that
// resolved paths land in folders that exist.
DriveTable MakeDrives(const fs::path& root) {
  fs::create_directories(root / "c");
  fs::create_directories(root / "e");
  return DriveTable{{'c', root / "c"}, {'e', root / "e"}};
}

}  // namespace

SiteFixture::SiteFixture()
    : paths_(MakeDrives(dir_.path())),
      files_(paths_),
      reporter_(log_),
      site_{files_, clock_, log_, reporter_, R"(E:\dropbox\pusat\program\grd-hub)", R"(e:\log)"} {
  // WorkDir and the application's data folder exist from the start, so a hub run against the
  // fixture finds them without making them.
  fs::create_directories(dir_.path() / "e" / "log");
  fs::create_directories(dir_.path() / "e" / "dropbox" / "pusat" / "program" / "grd-hub" / "data");
  // The files a test writes carry the modification times it gives them, but a change time of
  // now: judged by the times the test sets, so what a hub remembers of them is used as it would
  // be on a site whose files changed a while ago.
  TrustChangeTimesForTesting(true);
}

fs::path SiteFixture::Host(std::string_view windowsPath) const {
  return paths_.Resolve(windowsPath);
}

void SiteFixture::WriteFile(std::string_view windowsPath, std::string_view bytes,
                            std::optional<DateTime> modified) {
  test::WriteFile(Host(windowsPath), bytes);
  if (modified) SetModified(windowsPath, *modified);
}

void SiteFixture::SetModified(std::string_view windowsPath, DateTime modified) {
  // Whole seconds only: the nanosecond part is 0, and the same time fills both the access and the
  // modification slots of utimensat.
  const timespec when{modified.ToTimeT(), 0};
  const timespec times[2] = {when, when};
  // Flags 0 follows a symlink at the path; a failure, such as a missing file, throws with the
  // Windows-form path in the message.
  if (utimensat(AT_FDCWD, Host(windowsPath).c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + std::string(windowsPath));
  }
}

std::string SiteFixture::ReadFile(std::string_view windowsPath) const {
  return test::ReadFile(Host(windowsPath));
}

bool SiteFixture::Exists(std::string_view windowsPath) const {
  return fs::exists(Host(windowsPath));
}

void SiteFixture::ExecuteSql(std::string_view windowsPath, std::string_view sql) {
  const fs::path file = Host(windowsPath);
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  // sqlite3_open creates the file when it is missing; on failure SQLite can still hand back a
  // handle, which is closed before the throw.
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file.string());
  }
  char* error = nullptr;
  const int rc = sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &error);
  // The message is copied before sqlite3_free releases SQLite's buffer; error stays null when the
  // SQL succeeds, giving an empty message.
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("SQL failed on " + file.string() + ": " + message);
}

void SiteFixture::MakeList(std::string_view windowsPath, const std::vector<std::string>& tables,
                           std::string_view sql) {
  const fs::path file = Host(windowsPath);
  fs::create_directories(file.parent_path());
  // The tables are made first, then the SQL runs over a fresh connection through ExecuteSql; an
  // empty sql skips that second step.
  CreateTables(file, tables);
  if (!sql.empty()) ExecuteSql(windowsPath, sql);
}

std::string SiteFixture::QueryText(std::string_view windowsPath, std::string_view sql) const {
  sqlite3* db = nullptr;
  // Read-only, so a missing file is not created; when the open or the prepare fails, the result
  // stays "<no row>".
  sqlite3_open_v2(Host(windowsPath).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::string text = "<no row>";
  if (sqlite3_prepare_v2(db, std::string(sql).c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* value = sqlite3_column_text(statement, 0);
    // sqlite3_column_text gives null for an SQL NULL; a number comes back as its text, so an
    // integer 10 reads as "10".
    text = value != nullptr ? reinterpret_cast<const char*>(value) : "<null>";
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return text;
}

}  // namespace grd::test
