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

std::filesystem::path StaticAssetsFolder(const char* given, const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  if (given != nullptr && *given != '\0') return given;
  const fs::path installed = program.parent_path().parent_path() / "share" / "grd-hub";
  std::error_code error;
  if (fs::is_directory(installed, error)) return installed;
  // A program deeper in the build tree (the tests) takes the copy at the tree's top, the folder
  // that holds CMakeCache.txt; an installed prefix has none, so never mixes with another.
  for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (fs::is_regular_file(folder / "CMakeCache.txt", error)) return folder / "share" / "grd-hub";
    if (folder == folder.parent_path()) break;
  }
  // None found: the installed place, so what is missing names where it belongs.
  return installed;
}

std::filesystem::path StaticAssetsFolder() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return StaticAssetsFolder(std::getenv("GRD_HUB_ASSETS"), program);
}

}  // namespace grd
