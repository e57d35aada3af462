/*
 * Opens a list database by resolving its Windows-form path through the site's paths, keeping the
 * Windows form as its name in messages.
 */
#include "stations/list_database.h"

namespace grd {

Database OpenDatabase(const SiteContext& site, const std::string& windowsPath) {
  return Database(site.paths().Resolve(windowsPath), windowsPath);
}

Database OpenWorkingList(const SiteContext& site, std::string_view fileName) {
  const std::string windowsPath = site.workDir + "\\" + std::string(fileName);
  return Database(site.paths().Resolve(windowsPath), windowsPath, true);
}

}  // namespace grd
