// The newest row of a logger database: the last record of "SELECT * FROM Log ORDER BY TIME" in
// WorkDir + "\logger\" + File + "D.mdb".
//
// The harvest asks for four values of every database logger twice a minute. They are read with
// one open of the file, and kept, keyed by the file's identity (host path, size, modification
// time, inode): a file that has not changed since is not read again (an Access file is read
// whole by the Access reader; a thousand SQLite opens cost a quarter of a second). Only the
// values asked for are kept. An SQLite file with a journal or write-ahead log beside it, or one
// changed too recently for its time to tell, is always read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/site_context.h"
#include "stations/field_value.h"

namespace grd {

// WorkDir + "\logger\" + fileStem + "D.mdb".
std::string LoggerDatabasePath(const SiteContext& site, std::string_view fileStem);

// The values of `fields` (names without regard to case) in the last record of the table walked
// in ascending order of `orderBy`, with one open of the file. HubError for a missing file, table
// or field and for a table without records.
std::vector<FieldValue> ReadNewestRow(const SiteContext& site, const std::string& windowsPath,
                                      std::string_view table, std::string_view orderBy,
                                      const std::vector<std::string>& fields);

// The values of `fields` in the newest row of table Log of the logger database of `fileStem`.
// Within a pass over many loggers (`pass`), their folder is looked at once.
std::vector<FieldValue> LastLogValues(const SiteContext& site, std::string_view fileStem,
                                      const std::vector<std::string>& fields,
                                      const PathResolver::Pass* pass = nullptr);

// One value of the newest row of table Log of the logger database of `fileStem`.
FieldValue LastLogValue(const SiteContext& site, std::string_view fileStem,
                        std::string_view fieldName);

}  // namespace grd
