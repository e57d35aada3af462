// What the fuzz targets share: a check that aborts (libFuzzer keeps the input), the line rule of
// the hub's text readers written out plainly as the model the readers are held to, and a small
// site in a temporary folder for the readers that go through the drive table.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/activity_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/reporter.h"
#include "platform/site_context.h"

namespace grd::fuzz {

// An invariant that does not hold: the input is a finding.
#define GRD_FUZZ_CHECK(condition)                                                            \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

// The lines of a text: CR LF or a lone CR ends a line, a lone LF stays inside it, and a text that
// ends with a line ending has no empty line after it; an empty text has no line.
inline std::vector<std::string> ModelLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == '\r') {
      lines.push_back(line);
      line.clear();
      i += (i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
    } else {
      line += bytes[i++];
    }
  }
  if (!line.empty()) lines.push_back(line);  // the last line, without an ending
  return lines;
}

// Whether a text is well-formed UTF-8 in its byte structure (what a code page's decoding gives).
inline bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t extra = c < 0x80             ? 0
                         : (c & 0xE0) == 0xC0 ? 1
                         : (c & 0xF0) == 0xE0 ? 2
                         : (c & 0xF8) == 0xF0 ? 3
                                              : 4;
    if (extra == 4 || text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Drives c: and e: in a temporary folder, removed at exit, with the context the readers take.
class FuzzSite {
 public:
  FuzzSite()
      : root_(MakeRoot()),
        paths_(DriveTable{{'c', root_ / "c"}, {'e', root_ / "e"}}),
        files_(paths_),
        reporter_(log_),
        site_{files_, clock_, log_, reporter_, R"(E:\app)", R"(e:\log)"} {}
  ~FuzzSite() {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

  // Writes a file below the site by its Windows-form path (its folders must exist).
  void Write(std::string_view windowsPath, std::string_view bytes) {
    std::ofstream out(paths_.Resolve(windowsPath), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    GRD_FUZZ_CHECK(out.good());
  }

  const std::filesystem::path& root() const { return root_; }
  const PathResolver& paths() const { return paths_; }
  FakeClock& clock() { return clock_; }
  const SiteContext& site() const { return site_; }

 private:
  static std::filesystem::path MakeRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "grd-hub-fuzz-XXXXXX").string();
    GRD_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    const std::filesystem::path root(pattern);
    std::filesystem::create_directories(root / "c" / "radwin" / "data" / "wims");
    std::filesystem::create_directories(root / "e" / "dropbox" / "booster" / "bp01" / "data");
    return root;
  }

  std::filesystem::path root_;
  PathResolver paths_;
  Files files_;
  FakeClock clock_;
  ActivityLog log_;
  Reporter reporter_;
  SiteContext site_;
};

}  // namespace grd::fuzz
