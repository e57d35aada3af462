/*
 * Checks DateTime's conversions to and from OLE date serials, the store's "yyyy-mm-dd hh:mm:ss"
 * text, weekday numbers and time_t in local time. Where a conversion has an inverse, each case is
 * run both ways, so a mismatch shows which side drifted.
 */
#include "platform/date_time.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace grd {
namespace {

TEST(DateTimeTest, OleDateSerialsRoundTrip) {
  struct Case {
    double serial;
    DateTime time;
  } cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0}},      {1.5, {1899, 12, 31, 12, 0, 0}},
      {-1.25, {1899, 12, 29, 6, 0, 0}},    {27293.0, {1974, 9, 21, 0, 0, 0}},
      {44172.75, {2020, 12, 7, 18, 0, 0}}, {2958465.0, {9999, 12, 31, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // For -1.25 the whole part -1 gives 29 December and the fraction 0.25 counts forward as six
    // hours, so negative serials carry a positive time of day.
    EXPECT_EQ(DateTime::FromOleDate(c.serial), c.time) << c.serial;
    EXPECT_DOUBLE_EQ(c.time.ToOleDate(), c.serial) << c.time.ToIsoText();
  }
  // A fraction a hair under midnight rounds to the next day, not to 24:00:00.
  EXPECT_EQ(DateTime::FromOleDate(44172.9999999), (DateTime{2020, 12, 8, 0, 0, 0}));
}

TEST(DateTimeTest, ParsesAndWritesTheStoreForm) {
  auto t = DateTime::ParseIso("2009-11-05 23:41:28");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (DateTime{2009, 11, 5, 23, 41, 28}));
  EXPECT_EQ(t->ToIsoText(), "2009-11-05 23:41:28");
  // Years below 1000 are padded to four digits, and years past 9999 are written in full.
  EXPECT_EQ((DateTime{99, 1, 2, 3, 4, 5}).ToIsoText(), "0099-01-02 03:04:05");
  EXPECT_EQ((DateTime{12345, 1, 2, 3, 4, 5}).ToIsoText(), "12345-01-02 03:04:05");
  EXPECT_EQ(DateTime::ParseIso("2020-02-29"), (DateTime{2020, 2, 29, 0, 0, 0}));
  for (const char* bad : {"", "2021-02-29", "2020-13-01", "2020-1-01", "2020-01-01 24:00:00",
                          "2020-01-01T10:00:00", "abcd-ef-gh"}) {
    EXPECT_FALSE(DateTime::ParseIso(bad)) << bad;
  }
}

TEST(DateTimeTest, WeekdayAndLocalTimeRoundTrip) {
  // Sunday counts as 0, so 1899-12-30, a Saturday, is 6, and 1969-12-31, a Wednesday, is 3.
  EXPECT_EQ((DateTime{2020, 12, 7, 0, 0, 0}).Weekday(), 1);  // a Monday
  EXPECT_EQ((DateTime{1899, 12, 30, 0, 0, 0}).Weekday(), 6);
  EXPECT_EQ((DateTime{1969, 12, 31, 0, 0, 0}).Weekday(), 3);
  const DateTime t{2026, 7, 1, 10, 20, 30};
  EXPECT_EQ(DateTime::FromTimeT(t.ToTimeT()), t);
  // 10:20:30 is 37230 seconds past midnight, so taking 37231 lands one second before midnight of
  // the day before.
  EXPECT_EQ(t.AddSeconds(-37231), (DateTime{2026, 6, 30, 23, 59, 59}));
}

}  // namespace
}  // namespace grd
