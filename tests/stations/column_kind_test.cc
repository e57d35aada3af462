/*
 * Checks the column-kind rules as tables of cases: how a declared column type names a kind, how an
 * assigned value is converted for storing under a kind or refused, how a stored value is read
 * back, and how values become text. Each loop tags a failing expectation with that case's input,
 * so the failing row can be found in the output.
 */
#include "stations/column_kind.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace grd {
namespace {

// Matching ignores letter case and any size suffix such as (50) or (10,2), and takes multi-word
// types like UNSIGNED BIG INT and DOUBLE PRECISION whole. An empty type and BLOB both fall to
// kAny.
TEST(ColumnKindTest, DeclaredTypesNameTheirKind) {
  const struct {
    const char* declared;
    ColumnKind kind;
  } cases[] = {
      {"TEXT", ColumnKind::kText},
      {"varchar(50)", ColumnKind::kText},
      {"Memo", ColumnKind::kText},
      {"CHAR(2)", ColumnKind::kText},
      {"INTEGER", ColumnKind::kInteger},
      {"int", ColumnKind::kInteger},
      {"Long", ColumnKind::kInteger},
      {"SMALLINT", ColumnKind::kInteger},
      {"byte", ColumnKind::kInteger},
      {"BOOLEAN", ColumnKind::kInteger},
      {"UNSIGNED BIG INT", ColumnKind::kInteger},
      {"REAL", ColumnKind::kReal},
      {"double", ColumnKind::kReal},
      {"DOUBLE PRECISION", ColumnKind::kReal},
      {"FLOAT", ColumnKind::kReal},
      {"NUMERIC(10,2)", ColumnKind::kReal},
      {"decimal", ColumnKind::kReal},
      {"CURRENCY", ColumnKind::kReal},
      {"Single", ColumnKind::kReal},
      {"DATETIME", ColumnKind::kDateTime},
      {"date", ColumnKind::kDateTime},
      {"TIME", ColumnKind::kDateTime},
      {"TIMESTAMP", ColumnKind::kDateTime},
      {"", ColumnKind::kAny},
      {"BLOB", ColumnKind::kAny},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KindOfDeclaredType(c.declared), c.kind) << c.declared;
  }
}

// Halves round away from zero: 2.5 becomes 3, -2.5 becomes -3, and the text 12.5 becomes 13. Day
// numbers count from 1899-12-30, as the int64 0 case shows. So 1900-01-01 12:00 is 2 days plus
// half a day, which is 2.5.
TEST(ColumnKindTest, AssignedValuesConvertForTheColumn) {
  // A leap day, so every text form here also checks that 29 February of a leap year is kept.
  const DateTime time{2024, 2, 29, 13, 5, 9};
  // The integer text 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. Getting it
  // back unchanged shows that integer text is not read through a double.
  const struct {
    ColumnKind kind;
    FieldValue assigned;
    FieldValue stored;
  } cases[] = {
      {ColumnKind::kText, int64_t{42}, std::string("42")},
      {ColumnKind::kText, 0.1, std::string("0.1")},
      {ColumnKind::kText, 1e-7, std::string("0.0000001")},
      {ColumnKind::kText, time, std::string("2024-02-29 13:05:09")},
      {ColumnKind::kText, std::string(" 12.5 bar"), std::string(" 12.5 bar")},
      {ColumnKind::kInteger, std::string("  42 "), int64_t{42}},
      {ColumnKind::kInteger, std::string("-7"), int64_t{-7}},
      {ColumnKind::kInteger, std::string("+5"), int64_t{5}},
      {ColumnKind::kInteger, std::string("12.5"), int64_t{13}},
      {ColumnKind::kInteger, 2.5, int64_t{3}},
      {ColumnKind::kInteger, -2.5, int64_t{-3}},
      {ColumnKind::kInteger, std::string("9007199254740993"), int64_t{9007199254740993}},
      {ColumnKind::kReal, std::string(" 3.25 "), 3.25},
      {ColumnKind::kReal, std::string("-1e3"), -1000.0},
      {ColumnKind::kReal, int64_t{36}, 36.0},
      {ColumnKind::kReal, DateTime{1900, 1, 1, 12, 0, 0}, 2.5},
      {ColumnKind::kDateTime, time, std::string("2024-02-29 13:05:09")},
      {ColumnKind::kDateTime, std::string(" 2024-02-29 "), std::string("2024-02-29 00:00:00")},
      {ColumnKind::kDateTime, 45000.5, std::string("2023-03-15 12:00:00")},
      {ColumnKind::kDateTime, int64_t{0}, std::string("1899-12-30 00:00:00")},
      {ColumnKind::kAny, time, std::string("2024-02-29 13:05:09")},
      {ColumnKind::kAny, 1.5, 1.5},
      {ColumnKind::kReal, FieldValue{}, FieldValue{}},
  };
  for (const auto& c : cases) {
    // ASSERT stops at the first refused value, because dereferencing an empty optional on the next
    // line would be undefined.
    const std::optional<FieldValue> stored = ToStoredValue(c.kind, c.assigned);
    ASSERT_TRUE(stored.has_value()) << FieldValueForMessage(c.assigned);
    EXPECT_EQ(*stored, c.stored) << FieldValueForMessage(c.assigned) << " stored as "
                                 << FieldValueForMessage(*stored);
  }
}

// A refusal is an empty optional, not an exception. The refused inputs are blank or all-space
// text, a comma decimal, trailing units, a doubled sign, a number beyond the 64-bit range, a date
// not in year-month-day order, 29 February of a non-leap year, and a day count too large.
TEST(ColumnKindTest, ValuesThatDoNotConvertAreRefused) {
  const struct {
    ColumnKind kind;
    FieldValue assigned;
  } cases[] = {
      {ColumnKind::kReal, std::string("abc")},
      {ColumnKind::kReal, std::string("no data")},
      {ColumnKind::kReal, std::string("")},
      {ColumnKind::kReal, std::string("   ")},
      {ColumnKind::kReal, std::string("1,5")},
      {ColumnKind::kReal, std::string("12 bar")},
      {ColumnKind::kInteger, std::string("")},
      {ColumnKind::kInteger, std::string("x1")},
      {ColumnKind::kInteger, std::string("+-5")},
      {ColumnKind::kInteger, 1e30},
      {ColumnKind::kDateTime, std::string("")},
      {ColumnKind::kDateTime, std::string("21/09/1974")},
      {ColumnKind::kDateTime, std::string("2023-02-29 00:00:00")},
      {ColumnKind::kDateTime, 1e12},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ToStoredValue(c.kind, c.assigned).has_value()) << FieldValueForMessage(c.assigned);
  }
}

// Reading back is lenient where storing is strict. Text in a datetime column that does not parse
// comes back unchanged as text. A real there is a day number, and 27293 is 1974-09-21.
TEST(ColumnKindTest, StoredValuesReadBackByKind) {
  EXPECT_EQ(FromStoredValue(ColumnKind::kDateTime, std::string("1974-09-21 00:00:00")),
            FieldValue(DateTime{1974, 9, 21, 0, 0, 0}));
  EXPECT_EQ(FromStoredValue(ColumnKind::kDateTime, std::string("not a date")),
            FieldValue(std::string("not a date")));
  EXPECT_EQ(FromStoredValue(ColumnKind::kDateTime, 27293.0),
            FieldValue(DateTime{1974, 9, 21, 0, 0, 0}));
  EXPECT_EQ(FromStoredValue(ColumnKind::kReal, int64_t{3}), FieldValue(3.0));
  EXPECT_EQ(FromStoredValue(ColumnKind::kText, int64_t{12}), FieldValue(std::string("12")));
  EXPECT_EQ(FromStoredValue(ColumnKind::kInteger, int64_t{12}), FieldValue(int64_t{12}));
}

// Doubles print in their shortest form, with no exponent and no locale separator, and negative
// zero prints as 0. The message form quotes text and writes null for a null value.
TEST(FieldValueTest, TextIsLocaleFreeAndShortest) {
  EXPECT_EQ(FieldValueToText(FieldValue{}), "");
  EXPECT_EQ(FieldValueToText(444.555), "444.555");
  EXPECT_EQ(FieldValueToText(-0.0), "0");
  EXPECT_EQ(FieldValueToText(0.0001), "0.0001");
  EXPECT_EQ(FieldValueToText(int64_t{-12}), "-12");
  EXPECT_EQ(FieldValueToText(DateTime{2009, 11, 5, 23, 41, 28}), "2009-11-05 23:41:28");
  EXPECT_EQ(FieldValueForMessage(std::string("abc")), "\"abc\"");
  EXPECT_EQ(FieldValueForMessage(FieldValue{}), "null");
}

}  // namespace
}  // namespace grd
