// A site in a temporary folder: drives c: and e:, the application folder, WorkDir, a fake clock
// and an activity log, with helpers that write station files and list databases by their
// Windows-form paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/activity_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/reporter.h"
#include "platform/site_context.h"
#include "tests/support/test_support.h"

namespace grd::test {

class SiteFixture {
 public:
  // The application folder is 'E:\dropbox\pusat\program\grd-hub', WorkDir 'e:\log' (made), the
  // clock reads 2020-12-07 10:20:30.
  SiteFixture();

  SiteContext& site() { return site_; }
  FakeClock& clock() { return clock_; }
  ActivityLog& log() { return log_; }
  const PathResolver& paths() const { return paths_; }
  const Files& files() const { return files_; }
  const std::filesystem::path& root() const { return dir_.path(); }

  // The host path of a Windows-form path.
  std::filesystem::path Host(std::string_view windowsPath) const;
  // Writes bytes (folders made as needed), optionally with a modification time.
  void WriteFile(std::string_view windowsPath, std::string_view bytes,
                 std::optional<DateTime> modified = std::nullopt);
  void SetModified(std::string_view windowsPath, DateTime modified);
  std::string ReadFile(std::string_view windowsPath) const;
  bool Exists(std::string_view windowsPath) const;

  // Runs SQL against an SQLite file (made when missing), the way a person would with the
  // sqlite3 tool.
  void ExecuteSql(std::string_view windowsPath, std::string_view sql);
  // A list database with the system's tables (empty), then the SQL (inserts) run in it.
  void MakeList(std::string_view windowsPath, const std::vector<std::string>& tables,
                std::string_view sql = {});
  // The text of the first column of the first row of a query, "<null>" or "<no row>".
  std::string QueryText(std::string_view windowsPath, std::string_view sql) const;

 private:
  TempDir dir_;
  PathResolver paths_;
  Files files_;
  FakeClock clock_;
  ActivityLog log_;
  Reporter reporter_;
  SiteContext site_;
};

}  // namespace grd::test
