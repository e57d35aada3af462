/*
 * Builds and recognises the names of the hub's own temporary files and recognises temporaries of
 * sync tools by matching lowercased parts of the name.
 */
#include "platform/temp_files.h"

namespace grd {

std::string HubTempPattern(const std::filesystem::path& target) {
  return target.string() + std::string(kHubTempMarker) + "XXXXXX";
}

bool IsHubTempName(std::string_view fileName) {
  constexpr size_t kUnique = 6;  // what mkstemp puts in place of the X's
  // At least one character must come before the marker: the 13-character marker plus 6 gives a
  // minimum of 20, so "a.grd-hub-tmp-Ab12Cd" has at = 1.
  if (fileName.size() < kHubTempMarker.size() + kUnique + 1) return false;
  const size_t at = fileName.size() - kUnique - kHubTempMarker.size();
  return fileName.substr(at, kHubTempMarker.size()) == kHubTempMarker &&
         fileName.find('/') == std::string_view::npos;
}

bool IsSyncTemporaryName(std::string_view fileName) {
  // Only ASCII letters are lowered, so the result does not depend on the locale.
  std::string lower(fileName);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto has = [&lower](std::string_view part) {
    return lower.find(part) != std::string::npos;
  };
  return lower.starts_with('~') || lower.ends_with(".tmp") || lower.ends_with(".partial") ||
         has("(conflicted copy") || has(".sync-conflict-") || has(".syncthing.") ||
         has("~syncthing~");
}

}  // namespace grd
