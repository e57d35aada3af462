// The web server's request paths. The input is a decoded request path. The server may serve it
// only below its root: the path below the root must be the request's own components, none of
// them "." or "..", and resolve through the drive table to a place below the root's folder;
// the root's URL of that path must give the request back.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/paths.h"
#include "web/static_server.h"

namespace grd::fuzz {
namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool MayBeServed(std::string_view request) {
  if (request.empty() || request.front() != '/') return false;
  if (request.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  for (std::string_view part : Split(request, '/')) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace
}  // namespace grd::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace grd;
  using namespace grd::fuzz;
  static FuzzSite site;
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> parts = Split(request, '/');

  struct Root {
    const char* windows;
    const char* below;  // the root's folder below the e: drive
  };
  for (const Root& root :
       {Root{R"(E:\dropbox\)", "dropbox"}, Root{R"(e:\DROPBOX)", "dropbox"}, Root{R"(E:\)", ""}}) {
    const std::optional<std::string> path = PathBelowRoot(root.windows, request);
    GRD_FUZZ_CHECK(path.has_value() == MayBeServed(request));
    if (!path) continue;

    std::string prefix = root.windows;
    if (prefix.back() != '\\') prefix += '\\';
    GRD_FUZZ_CHECK(path->starts_with(prefix));
    const std::string_view rest = std::string_view(*path).substr(prefix.size());
    const std::vector<std::string_view> restParts = Split(rest, '\\');
    GRD_FUZZ_CHECK(restParts == parts);
    GRD_FUZZ_CHECK(rest.empty() || (rest.front() != '\\' && rest.back() != '\\' &&
                                    rest.find("\\\\") == std::string_view::npos));

    std::string url;
    for (std::string_view part : parts) url += "/" + std::string(part);
    const std::optional<std::string> published = PublishedUrlPath(root.windows, *path);
    GRD_FUZZ_CHECK(url.empty() ? !published : published == url);

    // Below the root's folder on the host, lexically; links are the server's next check.
    std::string folder = (site.root() / "e").string();
    if (*root.below) folder += std::string("/") + root.below;
    const std::string host = site.paths().Resolve(*path).string();
    GRD_FUZZ_CHECK(host.starts_with(folder));
    GRD_FUZZ_CHECK(host.size() == folder.size() || host[folder.size()] == '/');
    GRD_FUZZ_CHECK(Split(host.substr(folder.size()), '/').size() == parts.size());
  }
  if (const std::optional<std::string> type = StaticContentType(request, "windows-1252")) {
    GRD_FUZZ_CHECK(type->starts_with("text/") || type->starts_with("image/"));
  }
  return 0;
}
