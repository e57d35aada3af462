// The system's tables (Instalasi, Booster, IPA, Logger, Log) with their fields and declared types,
// as defined by stations/schema/*.sql, and the making of empty ones.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace grd {

// The table names, as the system spells them, in schema file order.
std::vector<std::string> KnownTables();

// The SQL that creates a table (name without regard to case), or nothing for an unknown name.
std::optional<std::string> TableDefinition(std::string_view table);

// Creates the named tables, empty, in an SQLite file, which is made when missing; all or none.
// HubError for an unknown name (the message lists the known ones), a table the file has already,
// or a file that is not an SQLite database.
void CreateTables(const std::filesystem::path& sqliteFile, const std::vector<std::string>& tables);

}  // namespace grd
