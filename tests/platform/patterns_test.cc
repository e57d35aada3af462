/*
 * Tests the text patterns used to show and read values: FormatDate with English or Indonesian
 * names, FormatNumber and FormatNumberText with 0 and # digit patterns, DecimalText for sums, and
 * the readers ParseNumberText, PanelCellValue, ParseDateText and ParseTimeOfDay. The cases fix
 * rounding, padding, signs, non-finite values and which texts are refused. One test runs under a
 * German process locale to show that no output depends on it.
 */
#include "platform/patterns.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace grd {
namespace {

const DateTime kMonday{2020, 12, 7, 10, 20, 30};  // Monday 7 December 2020

struct DateCase {
  std::string_view pattern;
  std::string_view english;
  std::string_view indonesian;
};

TEST(FormatDateTest, PatternsOfTheSystem) {
  const DateCase cases[] = {
      {"dd", "07", "07"},
      {"mm", "12", "12"},
      {"yy", "20", "20"},
      {"yyyy", "2020", "2020"},
      {"mmm", "Dec", "Des"},
      {"mmmm", "December", "Desember"},
      {"dddd", "Monday", "Senin"},
      {"h", "10", "10"},
      {"hh:mm:ss", "10:20:30", "10:20:30"},
      {"hh:mm", "10:20", "10:20"},
      {"dd/mm/yy hh:mm", "07/12/20 10:20", "07/12/20 10:20"},
      {"mm-dd-yy", "12-07-20", "12-07-20"},
      {"dd mmmm yyyy - hh:mm:ss", "07 December 2020 - 10:20:30", "07 Desember 2020 - 10:20:30"},
      {"dddd, dd mmmm yyyy - hh:mm:ss ", "Monday, 07 December 2020 - 10:20:30 ",
       "Senin, 07 Desember 2020 - 10:20:30 "},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(FormatDate(kMonday, c.pattern), c.english) << c.pattern;
    // Without a language argument the names are English.
    EXPECT_EQ(FormatDate(kMonday, c.pattern, NameLanguage::kIndonesian), c.indonesian) << c.pattern;
  }
}

TEST(FormatDateTest, MinuteOrMonthByPosition) {
  const DateTime t{2021, 3, 4, 7, 5, 9};
  // A single letter is not padded, so hour 7 stays 7.
  EXPECT_EQ(FormatDate(t, "h"), "7");
  EXPECT_EQ(FormatDate(t, "d/m/yyyy h:m:s"), "4/3/2021 7:5:9");
  EXPECT_EQ(FormatDate(t, "mm:ss"), "05:09");              // before seconds: minute
  EXPECT_EQ(FormatDate(t, "hh:mm dd/mm"), "07:05 04/03");  // after a day again: month
  // nn means minutes wherever it stands.
  EXPECT_EQ(FormatDate(t, "yyyy-mm-dd hh:nn"), "2021-03-04 07:05");
  EXPECT_EQ(FormatDate(t, "[dd]x"), "[04]x");  // other characters stand as they are
}

TEST(FormatDateTest, NamesOfEveryMonthAndDay) {
  // 1 August 2021 was a Sunday.
  EXPECT_EQ(FormatDate(DateTime{2021, 8, 1}, "dddd mmmm mmm", NameLanguage::kIndonesian),
            "Minggu Agustus Agu");
  EXPECT_EQ(FormatDate(DateTime{2021, 10, 1}, "dddd mmm", NameLanguage::kIndonesian), "Jumat Okt");
  EXPECT_EQ(FormatDate(DateTime{2021, 5, 1}, "dddd mmmm mmm"), "Saturday May May");
  // A month outside 1 to 12 gets an empty name.
  EXPECT_EQ(MonthName(0, NameLanguage::kEnglish), "");
}

struct NumberCase {
  double value;
  std::string_view pattern;
  std::string_view expected;
};

TEST(FormatNumberTest, Patterns) {
  // A 0 forces a digit and # does not: 0 or 0.4 with "#" gives empty text, and "00" pads 7 to 07
  // while 123 keeps all its digits. Halves round away from zero, so 0.5 gives 1, 2.5 gives 3 and
  // -2.5 gives -3. 2.675 and 1.005 round up as written, although their nearest doubles lie just
  // below. A value that rounds to zero loses its minus sign, as -0.001 gives 0.00.
  const NumberCase cases[] = {
      {0.37, "#.0", ".4"},
      {0, "#", ""},
      {0.4, "#", ""},
      {3.6, "00.0", "03.6"},
      {12.5, "00.0", "12.5"},
      {123.45, "00.0", "123.5"},
      {12.6, "##", "13"},
      {2.3, "0.00 ", "2.30 "},
      {7, "00", "07"},
      {123, "00", "123"},
      {0, "0", "0"},
      {0.5, "0", "1"},
      {1.5, "#", "2"},
      {2.5, "#", "3"},
      {1234.5, "0", "1235"},
      {0.05, "0.0", "0.1"},
      {0.04, "#.0", ".0"},
      {0, "#.00", ".00"},
      {5.678, "#.00", "5.68"},
      {0.125, "0.00", "0.13"},
      {2.675, "0.00", "2.68"},
      {1.005, "0.00", "1.01"},
      {9.995, "0.00", "10.00"},
      {99.96, "#.0", "100.0"},
      {300, "#", "300"},
      {1e20, "0", "100000000000000000000"},
      {-2.5, "0", "-3"},
      {-0.37, "#.0", "-.4"},
      {-0.001, "0.00", "0.00"},
      {-0.4, "#", ""},
      {-0.0, "0", "0"},
      {-12.34, "0.0", "-12.3"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(FormatNumber(c.value, c.pattern), c.expected)
        << c.value << " with \"" << c.pattern << "\"";
  }
}

TEST(FormatNumberTest, UnknownPatternIsAFault) {
  // Each of these is refused: an empty pattern, a point with no digit before or after it, # after
  // the point, a comma, a stray letter, # after 0, and a date pattern.
  for (std::string_view pattern : {"", ".0", "0.", "#.#", "0,0", "0.0x", "0#", "dd"}) {
    EXPECT_THROW(FormatNumber(1, pattern), std::invalid_argument) << pattern;
    // The pattern is checked even when the text is not a number.
    EXPECT_THROW(FormatNumberText("no data", pattern), std::invalid_argument) << pattern;
  }
}

TEST(FormatNumberTest, NonFiniteValues) {
  EXPECT_EQ(FormatNumber(std::numeric_limits<double>::infinity(), "0.0"), "inf");
  // A trailing space in the pattern follows the non-finite text too.
  EXPECT_EQ(FormatNumber(-std::numeric_limits<double>::infinity(), "0.0 "), "-inf ");
  EXPECT_EQ(FormatNumber(std::numeric_limits<double>::quiet_NaN(), "#"), "nan");
}

TEST(FormatNumberTextTest, NumbersAreFormattedOtherTextStays) {
  EXPECT_EQ(FormatNumberText("12.4", "##"), "12");
  // Spaces around a number are dropped, and 12.6 rounds to 13.
  EXPECT_EQ(FormatNumberText("  12.6 ", "##"), "13");
  EXPECT_EQ(FormatNumberText("0.2", "##"), "");
  EXPECT_EQ(FormatNumberText("-3.5", "0"), "-4");
  EXPECT_EQ(FormatNumberText("no data", "##"), "no data");
  // Text that is not wholly a number, such as a value with a unit or a comma as decimal mark,
  // comes back unchanged.
  EXPECT_EQ(FormatNumberText("12.4 V", "##"), "12.4 V");
  EXPECT_EQ(FormatNumberText("", "##"), "");
  EXPECT_EQ(FormatNumberText("1,5", "##"), "1,5");
}

TEST(ParseNumberTextTest, WholeTextOnly) {
  EXPECT_EQ(ParseNumberText(" 12.5 "), 12.5);
  EXPECT_EQ(ParseNumberText("+.5"), 0.5);
  EXPECT_EQ(ParseNumberText("-7."), -7.0);
  EXPECT_EQ(ParseNumberText("1e3"), 1000.0);
  // Infinity and NaN words, hex, inner spaces, a lone sign or point, and trailing letters are all
  // refused.
  for (std::string_view text :
       {"", " ", ".", "-", "1e", "1.2.3", "1 2", "inf", "nan", "0x10", "12a"}) {
    EXPECT_FALSE(ParseNumberText(text).has_value()) << text;
  }
}

TEST(PanelCellValueTest, ReadsTheLeadingNumberLikeVal) {
  // Spaces, tabs and newlines anywhere are skipped ("1 2" reads 12, "\t4\n2" reads 42). Reading
  // stops at the first character that cannot continue a number, so "1.2.3" reads 1.2, "12,5" reads
  // 12 and "2e" reads 2. A text without a leading number reads 0, and an exponent too large gives
  // HUGE_VAL.
  const std::pair<std::string_view, double> cases[] = {
      {"12.5 l/s", 12.5}, {".4", 0.4},         {"abc", 0},    {"", 0},   {"-3", -3},
      {"1 2", 12},        {"  - 3 .5", -3.5},  {"1e3", 1000}, {"2e", 2}, {"5 E-1x", 0.5},
      {"1.2.3", 1.2},     {"+7", 7},           {"--3", 0},    {"-", 0},  {"12,5", 12},
      {"\t4\n2", 42},     {"1e999", HUGE_VAL},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(PanelCellValue(text), expected) << "\"" << text << "\"";
  }
  // "-0" reads as positive zero.
  EXPECT_FALSE(std::signbit(PanelCellValue("-0")));
}

// Sums and offsets read as a person wrote them, not with the binary leftovers of the double.
TEST(DecimalTextTest, FifteenSignificantDigitsWithoutExponent) {
  const auto sum = [](std::initializer_list<double> values) {
    double total = 0;
    for (double v : values) total += v;
    return total;
  };
  // Fifteen significant digits absorb the binary error of a sum: 0.1 + 0.2 is 0.30000000000000004
  // as a double and reads 0.3. Longer values are rounded at the fifteenth digit and filled with
  // zeros, so 123456789012345678 becomes 123456789012346000. No exponent is used, even for 1e21 or
  // 1.5e-10.
  const std::pair<double, std::string> cases[] = {
      {sum({91.1, 92.2, 93.3, 12.5, 7.0, 96.6, 4.0}), "396.7"},
      {sum({88.25, 12.3, 1.0, 0.1, 100.0, 20.0}), "221.65"},
      {0.1 + 0.2, "0.3"},
      {1.12 + 10, "11.12"},
      {2.01 + 20, "22.01"},
      {12.5, "12.5"},
      {300, "300"},
      {100000, "100000"},
      {-5, "-5"},
      {999999999999999.0, "999999999999999"},
      {1e15, "1000000000000000"},
      {0, "0"},
      {-0.0, "0"},
      {-4.25, "-4.25"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {-1.0 / 3, "-0.333333333333333"},
      {1e-7, "0.0000001"},
      {1.5e-10, "0.00000000015"},
      {123456789012345678.0, "123456789012346000"},
      {999999999999999.9, "1000000000000000"},
      {1e20, "100000000000000000000"},
      {1e21, "1000000000000000000000"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(DecimalText(value), text) << value;
}

// The process locale of a German host must not change a single character.
TEST(PatternsLocaleTest, NumbersIgnoreTheProcessLocale) {
  // Every result is computed before the locale is restored and every check comes after, so a
  // failing assertion cannot leave the process in the German locale.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
  const std::string decimalPoint = std::localeconv()->decimal_point;
  const std::string formatted = FormatNumber(444.555, "0.00");
  const std::string shortest = DecimalText(444.555);
  const double cell = PanelCellValue("444.555");
  const auto text = ParseNumberText("2.5");
  const std::string battery = FormatNumberText("12.4", "##");
  std::setlocale(LC_ALL, saved.c_str());

  ASSERT_EQ(decimalPoint, ",");  // the locale really switched
  EXPECT_EQ(formatted, "444.56");
  EXPECT_EQ(shortest, "444.555");
  EXPECT_EQ(cell, 444.555);
  EXPECT_EQ(text, 2.5);
  EXPECT_EQ(battery, "12");
}

TEST(ParseDateTextTest, FormsAndOrders) {
  using O = DateOrder;
  const DateTime dec7{2020, 12, 7};
  EXPECT_EQ(ParseDateText("07/12/2020", O::kDayMonthYear), dec7);
  EXPECT_EQ(ParseDateText(" 7/12/20 ", O::kDayMonthYear), dec7);
  EXPECT_EQ(ParseDateText("07-12-2020", O::kDayMonthYear), dec7);
  EXPECT_EQ(ParseDateText("12/07/2020", O::kMonthDayYear), dec7);
  EXPECT_EQ(ParseDateText("12-7-20", O::kMonthDayYear), dec7);
  // A four-digit year in front is read as year, month, day whatever order is given.
  EXPECT_EQ(ParseDateText("2020-12-07", O::kDayMonthYear), dec7);
  EXPECT_EQ(ParseDateText("2020-12-07", O::kMonthDayYear), dec7);
  EXPECT_EQ(ParseDateText("20/12/07", O::kYearMonthDay), dec7);
  EXPECT_EQ(ParseDateText("07/12/2020 10:20:30", O::kDayMonthYear),
            (DateTime{2020, 12, 7, 10, 20, 30}));
  // 29 and 00 give 2029 and 2000, while 30 and 99 give 1930 and 1999, so the century turns between
  // 29 and 30.
  EXPECT_EQ(ParseDateText("1/2/29", O::kDayMonthYear), (DateTime{2029, 2, 1}));
  EXPECT_EQ(ParseDateText("1/2/30", O::kDayMonthYear), (DateTime{1930, 2, 1}));
  EXPECT_EQ(ParseDateText("1/2/99", O::kDayMonthYear), (DateTime{1999, 2, 1}));
  EXPECT_EQ(ParseDateText("1/2/00", O::kDayMonthYear), (DateTime{2000, 2, 1}));
}

TEST(ParseDateTextTest, Rejects) {
  // Refused: mixed separators, an impossible day or month, a three-digit year or day, trailing
  // characters, hour 25, an extra part and a five-digit year.
  for (std::string_view text :
       {"", "07/12", "07/12-2020", "31/02/2020", "13/13/2020", "07/12/202", "007/12/2020",
        "07/12/2020x", "07/12/2020 25:00", "2020-12-07-01", "a7/12/2020", "07/12/20201"}) {
    EXPECT_FALSE(ParseDateText(text, DateOrder::kDayMonthYear).has_value()) << text;
  }
  // The order decides validity: read day first, 12/31 asks for month 31.
  EXPECT_FALSE(ParseDateText("12/31/2020", DateOrder::kDayMonthYear).has_value());
  EXPECT_TRUE(ParseDateText("12/31/2020", DateOrder::kMonthDayYear).has_value());
}

TEST(ParseTimeOfDayTest, FormsAndRanges) {
  // The result is seconds since midnight: 10*3600 + 20*60 + 30 = 37230.
  EXPECT_EQ(ParseTimeOfDay("10:20:30"), 37230);
  EXPECT_EQ(ParseTimeOfDay(" 7:05 "), 7 * 3600 + 5 * 60);
  EXPECT_EQ(ParseTimeOfDay("00:00:00"), 0);
  EXPECT_EQ(ParseTimeOfDay("23:59:59"), 86399);
  // Minutes need two digits, 24:00 and 60 minutes or seconds are out of range, and a 12-hour
  // suffix is refused.
  for (std::string_view text : {"", "24:00", "12:60", "12:00:60", "1:5", "123:00",
                                "12:00:", "12-00", "12:00:00:00", "12:00 pm"}) {
    EXPECT_FALSE(ParseTimeOfDay(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace grd
