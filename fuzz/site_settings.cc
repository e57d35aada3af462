// The site file. The input is its text. It either gives settings that the hub can run on (a
// public address that ends with "/", a port it can listen on, a drive table the path resolver
// takes, a code page that exists), or a SiteFileError that names the file and a line in it. Any
// other exception is a finding: libFuzzer reports it as a crash.
#include "core/site_settings.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/code_page.h"
#include "platform/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace grd;
  static const std::filesystem::path kSource = "/srv/grd-hub/grd-hub.toml";
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  try {
    const SiteSettings site = ParseSiteText(text, kSource);
    GRD_FUZZ_CHECK(site.siteFile == kSource);
    GRD_FUZZ_CHECK(!site.publicUrl.empty() && site.publicUrl.back() == '/');
    GRD_FUZZ_CHECK(site.web.listenPort >= 1 && site.web.listenPort <= 65535);
    GRD_FUZZ_CHECK(!site.web.listenHost.empty());
    GRD_FUZZ_CHECK(site.appFolder.size() >= 3 && site.appFolder[1] == ':');
    GRD_FUZZ_CHECK(site.workDir.size() >= 3 && site.workDir[1] == ':');
    GRD_FUZZ_CHECK(site.web.root.size() >= 3 && site.web.root[1] == ':');
    for (const auto& [letter, folder] : site.drives) {
      GRD_FUZZ_CHECK(letter >= 'a' && letter <= 'z');
      GRD_FUZZ_CHECK(folder.is_absolute());
    }
    const PathResolver paths(site.drives);  // throws, and so fails, on a drive table it refuses
    CodePage::Find(site.codepage);
  } catch (const SiteFileError& e) {
    GRD_FUZZ_CHECK(e.file() == kSource.string());
    GRD_FUZZ_CHECK(e.line() >= 0 && static_cast<size_t>(e.line()) <= lines);
    GRD_FUZZ_CHECK(std::string_view(e.what()).starts_with(kSource.string()));
  }
  return 0;
}
