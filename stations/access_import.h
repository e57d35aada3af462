// Conversion of an Access file into an SQLite list database with the same tables.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace grd {

struct ImportedTable {
  std::string name;
  size_t records = 0;
  std::vector<std::string> unreadFields;  // OLE Object and Attachment fields, left null
};

// Writes every user table of the Access file `in` into the new SQLite file `out`: table and field
// names kept, declared types from the Access types (see access_file.h), every record in table
// order. The file is written under a temporary name beside `out` and renamed at the end, so a
// failure leaves nothing half-made. HubError when `in` is not an Access file, when `out` exists
// and replace is not set, or when reading or writing fails.
std::vector<ImportedTable> ImportAccessDatabase(const std::filesystem::path& in,
                                                const std::filesystem::path& out,
                                                bool replace = false);

}  // namespace grd
