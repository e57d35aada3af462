#include "stations/database_copy.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/hub_error.h"
#include "platform/temp_files.h"
#include "stations/access_import.h"
#include "stations/database.h"
#include "stations/sqlite_connection.h"

namespace grd {
namespace fs = std::filesystem;
namespace {

// A temporary file beside the target that is removed unless it was renamed into place.
class TempBeside {
 public:
  explicit TempBeside(const fs::path& target, const std::string& name) {
    std::string pattern = HubTempPattern(target);
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw HubError(name, "cannot create a temporary file beside it");
    ::close(fd);
    path_ = pattern;
  }
  ~TempBeside() {
    if (!path_.empty()) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  const fs::path& path() const { return path_; }
  void RenameTo(const fs::path& target, const std::string& name) {
    std::error_code ec;
    fs::rename(path_, target, ec);
    if (ec) throw HubError(name, "cannot replace: " + ec.message());
    path_.clear();
  }

 private:
  fs::path path_;
};

void BackUp(const fs::path& source, const std::string& fromName, const fs::path& target,
            const std::string& toName) {
  TempBeside temp(target, toName);
  sqlite3* in = nullptr;
  sqlite3* out = nullptr;
  auto close = [&] {
    sqlite3_close(in);
    sqlite3_close(out);
  };
  if (sqlite3_open_v2(source.c_str(), &in, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(in);
    close();
    throw HubError(fromName, "cannot open: " + why);
  }
  sqlite3_busy_timeout(in, kListBusyTimeoutMs);
  if (sqlite3_open_v2(temp.path().c_str(), &out, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(out);
    close();
    throw HubError(toName, "cannot write a copy: " + why);
  }
  // The copy is renamed into place only when whole, so it needs no journal; one would be left
  // beside it, under a name start-up does not know, by a run killed while copying.
  if (sqlite3_exec(out, "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(out);
    close();
    throw HubError(toName, "cannot write a copy: " + why);
  }
  sqlite3_backup* backup = sqlite3_backup_init(out, "main", in, "main");
  if (backup == nullptr) {
    const std::string why = sqlite3_errmsg(out);
    close();
    throw HubError(toName, "cannot copy: " + why);
  }
  // A list locked by another program is waited for as long as any other open of a list waits,
  // then the copy is given up and reported; the next hour tries again.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kListBusyTimeoutMs);
  int rc;
  bool waitedTooLong = false;
  do {
    rc = sqlite3_backup_step(backup, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      waitedTooLong = std::chrono::steady_clock::now() >= deadline;
      if (!waitedTooLong) sqlite3_sleep(50);
    }
  } while (!waitedTooLong && (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED));
  sqlite3_backup_finish(backup);
  const std::string why = sqlite3_errmsg(out);
  close();
  if (waitedTooLong) {
    throw HubError(fromName, "locked by another program for more than " +
                                 std::to_string(kListBusyTimeoutMs / 1000) +
                                 " s; the copy is left for the next hour");
  }
  if (rc != SQLITE_DONE) throw HubError(fromName, "cannot copy: " + why);
  temp.RenameTo(target, toName);
}

// A journal (or write-ahead log) that a killed run left beside the target belongs to the file
// about to be replaced: SQLite would play it back into the copy at its next open, pages of the
// old file into the new one. Opening the target settles it first: SQLite rolls the journal back
// into its own file and removes it.
void SettleJournal(const fs::path& target, const std::string& name) {
  std::error_code ignored;
  if (!fs::exists(target.string() + "-journal", ignored) &&
      !fs::exists(target.string() + "-wal", ignored)) {
    return;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kListBusyTimeoutMs);
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    throw HubError(name, "being written by another program; the copy is left for the next time");
  }
  if (rc != SQLITE_OK) {
    // Not a database SQLite can open: what lies beside it goes with it.
    for (const char* side : {"-journal", "-wal", "-shm"})
      fs::remove(target.string() + side, ignored);
  }
}

}  // namespace

CopyOutcome CopyDatabase(const SiteContext& site, const std::string& from, const std::string& to) {
  const fs::path source = site.paths().Resolve(from);
  const fs::path target = site.paths().Resolve(to);
  SettleJournal(target, to);
  switch (ReadDatabaseFormat(source, from)) {
    case DatabaseFormat::kMissing:
      throw HubError(from, "database file not found");
    case DatabaseFormat::kUnknown:
      throw HubError(from, "not an SQLite or Access database");
    case DatabaseFormat::kAccess: {
      ImportAccessDatabase(source, target, /*replace=*/true);
      return CopyOutcome::kConverted;
    }
    case DatabaseFormat::kSqlite:
      break;
  }
  BackUp(source, from, target, to);
  return CopyOutcome::kCopied;
}

}  // namespace grd
