// A list file looked at without being changed: whether it has a table with the system's fields,
// and the values of one field. An SQLite file is opened read-only (SQLITE_OPEN_READONLY): in the
// lists' rollback-journal mode SQLite then writes nothing, not even a journal, and a hot journal
// left by a killed writer is an error instead of being rolled back. An Access file is read
// through libmdb, which never writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "stations/field_value.h"

namespace grd {

struct ListTableShape {
  std::string table;                       // as the file spells it; empty when there is none
  std::vector<std::string> missingFields;  // the system's fields that the table lacks
};

// The table (name without regard to case) and which of its fields, as stations/schema/*.sql
// defines them, it lacks. HubError naming displayName when the file cannot be opened or read,
// or is neither SQLite nor Access.
ListTableShape ReadListTableShape(const std::filesystem::path& file, const std::string& displayName,
                                  std::string_view table);

// The values of one field of a table, in table order; HubError as above, and for a missing table
// or field.
std::vector<FieldValue> ReadListField(const std::filesystem::path& file,
                                      const std::string& displayName, std::string_view table,
                                      std::string_view field);

// The fields of one of the system's tables, as its definition spells them; none for an unknown
// table.
std::vector<std::string> SchemaFields(std::string_view table);

}  // namespace grd
