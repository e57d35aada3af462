// Whole copies of list databases: the start-up copy into the working folder and the hourly copy
// back into the application folder.
#pragma once

#include <string>

#include "platform/site_context.h"

namespace grd {

enum class CopyOutcome { kCopied, kConverted };

// Copies the database at `from` over `to` (both Windows form). An SQLite source goes through
// SQLite's online backup (a consistent copy even while another connection writes it) into a
// temporary file beside the target, then a rename: a reader never sees half a database and a
// failure leaves the target whole. An Access source is converted into an SQLite copy
// (kConverted). HubError naming the file and the cause on any failure.
CopyOutcome CopyDatabase(const SiteContext& site, const std::string& from, const std::string& to);

}  // namespace grd
