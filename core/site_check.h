// `grd-hub check`: a site looked over without changing anything in it. No folder is made, no
// list copied, no file written; lists are opened read-only (stations/list_shape.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/site_settings.h"
#include "platform/paths.h"

namespace grd {

enum class CheckLevel { kOk, kWarn, kError };

struct CheckFinding {
  CheckLevel level = CheckLevel::kOk;
  std::string what;   // what was looked at, and what was found
  std::string where;  // the file, folder or address
  std::string todo;   // what to do about it; empty when nothing
};

// Loads the site file, then checks the site it describes. An unreadable site file is the one
// finding.
std::vector<CheckFinding> CheckSite(const std::filesystem::path& siteFile,
                                    const std::filesystem::path& assetsFolder);

// The checks of a loaded site: drive folders, the hub's folders, the lists with their tables and
// fields, the station files, the plant feeds, the logger mirror's source, the static files
// (in the data folder, or in assetsFolder for start-up to install) and the listen address.
std::vector<CheckFinding> CheckSiteSettings(const SiteSettings& settings,
                                            const std::filesystem::path& assetsFolder);

bool HasErrors(const std::vector<CheckFinding>& findings);

// The entries of the folder of `windowsPath` whose names equal its last component without regard
// to letter case, sorted. Two or more are a trap: the exact spelling wins where a name is written
// so, another spelling may open another file. None when the folder cannot be read.
std::vector<std::string> CaseNamesakes(const PathResolver& paths, const std::string& windowsPath);

// "OK", "WARN", "ERROR".
const char* CheckLevelName(CheckLevel level);

// The findings as a table: a header, then one row per finding, columns padded to their widest.
std::string FormatFindings(const std::vector<CheckFinding>& findings);

}  // namespace grd
