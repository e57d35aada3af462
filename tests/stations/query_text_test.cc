/*
 * Tests the query-text reader, which accepts only SELECT * FROM one table, optionally followed by
 * ORDER BY one field. It yields the table and the order field, or nothing.
 */
#include "stations/query_text.h"

#include <gtest/gtest.h>

namespace grd {
namespace {

// Keywords match in any case and with any spacing, and a trailing semicolon is allowed. Brackets
// or double quotes around a name are stripped, which lets a table name contain a space.
TEST(QueryTextTest, TheTwoShapesAreRead) {
  const struct {
    const char* query;
    const char* table;
    const char* orderBy;
  } cases[] = {
      {"SELECT * FROM Instalasi", "Instalasi", ""},
      {"select   *\tfrom booster ;", "booster", ""},
      {"SELECT*FROM Logger", "Logger", ""},
      {"SELECT * FROM Log ORDER BY TIME", "Log", "TIME"},
      {"  Select * From [Log] order  by \"Time\"  ", "Log", "Time"},
      {"SELECT * FROM [Order Details]", "Order Details", ""},
  };
  for (const auto& c : cases) {
    const std::optional<TableQuery> query = ParseTableQuery(c.query);
    ASSERT_TRUE(query.has_value()) << c.query;
    EXPECT_EQ(query->table, c.table) << c.query;
    EXPECT_EQ(query->orderBy, c.orderBy) << c.query;
  }
}

// Every other shape is refused. This includes DESC, WHERE, a field list, a second statement, two
// tables, a stray quote, empty brackets and a keyword where the table name should be.
TEST(QueryTextTest, AnythingElseIsRefused) {
  for (const char* query :
       {"", "SELECT * FROM", "SELECT A FROM Log", "SELECT * FROM Log WHERE A1 > 0",
        "SELECT * FROM Log ORDER BY Time DESC", "SELECT * FROM Log; DROP TABLE Log",
        "SELECT * FROM Log ORDER BY", "SELECT * FROM a, b", "SELECT * FROM Log'", "DELETE FROM Log",
        "SELECT * FROM []", "SELECT * FROM ORDER"}) {
    EXPECT_FALSE(ParseTableQuery(query).has_value()) << query;
  }
}

}  // namespace
}  // namespace grd
