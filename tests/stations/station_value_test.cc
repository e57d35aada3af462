#include "stations/station_value.h"

#include <gtest/gtest.h>

#include "tests/support/site_fixture.h"

namespace grd {
namespace {

TEST(ReadStationValueTest, CutsByLineAndColumn) {
  test::SiteFixture fixture;
  const std::string file = R"(E:\dropbox\Booster\bp01\data\new.txt)";
  // Written without a time, since only the contents matter here.
  fixture.WriteFile(file, "A\r\nB\r\nC\r\n");
  fixture.WriteFile(R"(E:\dropbox\Booster\bp02\data\new.txt)", "Tek 1234 bar\r\nx\ry");
  fixture.WriteFile(R"(E:\dropbox\Booster\bp03\data\new.txt)", "");
  fixture.WriteFile(R"(E:\dropbox\Booster\bp04\data\new.txt)", "caf\xE9 ok\r\n");
  struct Case {
    std::string file;
    int line, start, length;
    std::string expected;
  } cases[] = {
      {file, 2, 1, 1, "B"},
      {file, 5, 1, 1, "C"},  // beyond the end: the last line
      {file, 0, 1, 1, ""},   // nothing read
      {file, -1, 1, 1, "C"},
      {file, 1, 2, 1, ""},  // past the end of the line
      {file, 1, 0, 1, "no data"},
      {file, 1, 1, -1, "no data"},
      {R"(E:\dropbox\Booster\bp02\data\new.txt)", 1, 4, 5, " 1234"},
      {R"(E:\dropbox\Booster\bp02\data\new.txt)", 3, 1, 5, "y"},  // a lone CR ends a line
      {R"(E:\dropbox\Booster\bp03\data\new.txt)", 1, 1, 5, ""},
      {R"(E:\dropbox\Booster\bp04\data\new.txt)", 1, 1, 4, "caf\xC3\xA9"},  // windows-1252
      {R"(E:\dropbox\Booster\missing\data\new.txt)", 1, 1, 1, "no data"},
      {R"(E:\dropbox\Booster\bp01\data)", 1, 1, 1, "no data"},  // a folder
      {R"(Q:\nowhere\new.txt)", 1, 1, 1, "no data"},            // no such drive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadStationValue(fixture.site(), c.file, c.line, c.start, c.length), c.expected)
        << c.file << " " << c.line << "," << c.start << "," << c.length;
  }
}

}  // namespace
}  // namespace grd
