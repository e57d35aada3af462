// The hub's temporary files: every file the hub writes whole goes first to a temporary file beside
// its target, named "<target name>.grd-hub-tmp-XXXXXX", and is renamed over the target. One name
// pattern, so that what a crash leaves behind is recognised: start-up removes it, the archive and
// the web server pass it over.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace grd {

inline constexpr std::string_view kHubTempMarker = ".grd-hub-tmp-";

// The mkstemp pattern for a temporary file beside `target`: target + ".grd-hub-tmp-XXXXXX".
std::string HubTempPattern(const std::filesystem::path& target);

// Whether a file name (no folder) is one of the hub's temporary files: it ends in the marker and
// six more characters.
bool IsHubTempName(std::string_view fileName);

// Whether a file name marks a temporary or conflict copy of a sync tool or downloader: a leading
// "~", an end in ".tmp" or ".partial", "(conflicted copy)", ".sync-conflict-", ".syncthing." or
// "~syncthing~" (letter case aside). Such a file is neither read nor deleted.
bool IsSyncTemporaryName(std::string_view fileName);

}  // namespace grd
