#include "web/static_files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/atomic_writer.h"
#include "platform/hub_error.h"

namespace grd {
namespace {

// The whole host file, or nothing when it cannot be read.
std::optional<std::string> ReadHostFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

void InstallStaticFiles(const SiteContext& site, const std::filesystem::path& assetsFolder) {
  for (std::string_view name : kStaticFiles) {
    std::string target = site.DataFolder() + "\\" + std::string(name);
    std::string key = "static file " + std::string(name);
    try {
      if (site.files.Exists(target)) {
        site.reporter.Clear(key);
        continue;
      }
      std::filesystem::path source = assetsFolder / name;
      std::optional<std::string> bytes = ReadHostFile(source);
      if (!bytes) throw HubError(source.string(), "cannot read the shipped copy");
      if (!site.files.IsFolder(site.DataFolder())) {
        throw HubError(site.DataFolder(), "no data folder to put it in");
      }
      FileReplacement replacement(site.paths().Resolve(target), target);
      replacement.Write(*bytes);
      replacement.Commit();
      site.reporter.Clear(key);
      site.log.Append("Installed " + target + " from " + source.string());
    } catch (const HubError& e) {
      site.reporter.Problem(key, std::string(name) + " not installed: " + e.what());
    }
  }
}

std::filesystem::path StaticAssetsFolder() {
  const char* given = std::getenv("GRD_HUB_ASSETS");
  if (given != nullptr && *given != '\0') return given;
  return GRD_HUB_ASSETS_DIR;
}

}  // namespace grd
