/*
 * Helpers for tests that touch the file system and the shell. A test makes a TempDir and reads and
 * writes whole files in it as raw bytes. It can snapshot the tree below a folder to compare before
 * and after. Shared fixtures are found through an environment variable with a build-time fallback,
 * and shell commands run through popen with their standard output captured.
 */
#include "tests/support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace grd::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "grd-hub-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why the pattern lives in a mutable string that
  // is read back afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  // trunc makes a shorter write replace a longer old file instead of leaving the old tail behind.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::filesystem::path> FixturesDir() {
  std::filesystem::path dir;
  // An empty variable counts as unset, so the build's default is used.
  if (const char* env = std::getenv("GRD_HUB_FIXTURES"); env != nullptr && *env != '\0') {
    dir = env;
  } else {
    dir = GRD_HUB_FIXTURES_DEFAULT;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

std::map<std::string, std::string> TreeListing(const std::filesystem::path& root) {
  std::map<std::string, std::string> listing;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // The time is the clock's raw tick count, only meaningful when compared between listings;
    // folders carry the time alone, files add their size, as in "<ticks> 12".
    std::string state = std::to_string(entry.last_write_time().time_since_epoch().count());
    if (entry.is_regular_file()) state += " " + std::to_string(entry.file_size());
    listing[std::filesystem::relative(entry.path(), root).string()] = state;
  }
  return listing;
}

CommandOutput RunCommand(const std::string& command) {
  CommandOutput run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, count);
  const int status = pclose(pipe);
  // A command ended by a signal reports -1, the same as a failed popen, which also leaves out
  // empty.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace grd::test
