// Opening the list databases the way the procedures name them: a file in WorkDir (or any
// Windows-form path), resolved through the drive table, named in messages by its Windows form.
#pragma once

#include <string>
#include <string_view>

#include "platform/site_context.h"
#include "stations/database.h"

namespace grd {

// The database at a Windows-form path. HubError when it is missing or of no known format.
Database OpenDatabase(const SiteContext& site, const std::string& windowsPath);

// WorkDir + "\" + fileName ("BPLIST.mdb", "LOGERLST.mdb", ...); its walks in table order share
// the copies of its tables while the file stays as it was (see table_copies.h).
Database OpenWorkingList(const SiteContext& site, std::string_view fileName);

}  // namespace grd
