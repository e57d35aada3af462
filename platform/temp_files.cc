#include "platform/temp_files.h"

namespace grd {

std::string HubTempPattern(const std::filesystem::path& target) {
  return target.string() + std::string(kHubTempMarker) + "XXXXXX";
}

bool IsHubTempName(std::string_view fileName) {
  constexpr size_t kUnique = 6;  // what mkstemp puts in place of the X's
  if (fileName.size() < kHubTempMarker.size() + kUnique + 1) return false;
  const size_t at = fileName.size() - kUnique - kHubTempMarker.size();
  return fileName.substr(at, kHubTempMarker.size()) == kHubTempMarker &&
         fileName.find('/') == std::string_view::npos;
}

}  // namespace grd
