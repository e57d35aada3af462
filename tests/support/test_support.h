// Helpers shared by the test suites: temporary folders, whole files as bytes, the shared fixtures.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/date_time.h"

namespace grd {
// Readable date-times in test failures.
inline void PrintTo(const DateTime& t, std::ostream* os) { *os << t.ToIsoText(); }
}  // namespace grd

namespace grd::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Every file and folder below root, by relative path, with its modification time and (files)
// size: two listings are equal when nothing below root changed.
std::map<std::string, std::string> TreeListing(const std::filesystem::path& root);

// A shell command's exit status (-1 when it did not exit) and standard output.
struct CommandOutput {
  int status = -1;
  std::string out;
};
CommandOutput RunCommand(const std::string& command);

// Writes bytes to a file, creating its parent folders.
void WriteFile(const std::filesystem::path& file, std::string_view bytes);
// The whole file as bytes; throws when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);

// The folder of the shared fixtures (GRD_HUB_FIXTURES, else the build's default), when present.
std::optional<std::filesystem::path> FixturesDir();

}  // namespace grd::test

// Skips the current test, with a clear message, when a shared fixture file is absent.
#define GRD_REQUIRE_FIXTURE(var, relative)                                                    \
  std::filesystem::path var;                                                                  \
  do {                                                                                        \
    auto dir_ = ::grd::test::FixturesDir();                                                   \
    if (!dir_ || !std::filesystem::exists(*dir_ / (relative)))                                \
      GTEST_SKIP() << "shared fixture " << (relative) << " not found (set GRD_HUB_FIXTURES)"; \
    var = *dir_ / (relative);                                                                 \
  } while (0)
