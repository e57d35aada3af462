// The only query texts the list databases are opened with: "SELECT * FROM <table>" and
// "SELECT * FROM <table> ORDER BY <field>". Keywords match without regard to case, blanks are
// flexible, names may be bracketed ([Log]) or double-quoted, and one ";" may end the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace grd {

struct TableQuery {
  std::string table;
  std::string orderBy;  // empty: table order
};

// The table and order field of a query text, or nothing for any other text.
std::optional<TableQuery> ParseTableQuery(std::string_view query);

}  // namespace grd
