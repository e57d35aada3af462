// Date and number patterns: the one formatter for every date-time and number the hub turns into
// text, and the readers of numbers and dates in the texts it takes in.
//
// None of these functions reads the process locale: "." is always the decimal point, "/" and ":"
// are always the date and time separators, and names come from the NameLanguage passed in. A
// page written on any host reads the same, and a sum written to a panel cell reads back whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/date_time.h"

namespace grd {

// The language of month and weekday names.
enum class NameLanguage { kEnglish, kIndonesian };

std::string_view MonthName(int month, NameLanguage language);          // 1..12: "December"
std::string_view MonthAbbreviation(int month, NameLanguage language);  // 1..12: "Dec"
std::string_view WeekdayName(int weekday, NameLanguage language);      // 0 = Sunday: "Sunday"

// Formats a date-time by a pattern of tokens: "dddd" weekday name, "dd"/"d" day, "mmmm"/"mmm"
// month name/abbreviation, "mm"/"m" month, "yyyy"/"yy" year, "hh"/"h" hour (24-hour), "nn"
// minute, "ss" second. "mm"/"m" mean the minute when they follow an hour token or come before
// "ss" (":" between them allowed), so "hh:mm" and "mm:ss" are times, "dd/mm/yy" a date. Every
// other character is written as it stands.
std::string FormatDate(const DateTime& time, std::string_view pattern,
                       NameLanguage language = NameLanguage::kEnglish);

// Formats a number by a pattern of the form [#...][0...][.0...][blanks]: "0" an integer digit
// always written, "#" one written only when significant, the zeros after "." the decimals, and
// trailing blanks kept as they stand ("0.00 "). Rounding is half away from zero on the shortest
// round-trip decimal text of the value, so 2.675 gives "2.68" as a person expects, although the
// nearest double lies below. A result that rounds to zero has no "-" sign. Non-finite values
// give "inf", "-inf" or "nan". Any other pattern is a programming error: std::invalid_argument.
std::string FormatNumber(double value, std::string_view pattern);

// A text that reads wholly as a number (ParseNumberText) is formatted as that number; any other
// text, such as "no data", is returned unchanged.
std::string FormatNumberText(std::string_view text, std::string_view pattern);

// The number a text holds as a whole: blanks around it, an optional sign, digits with at most one
// ".", at least one digit, and an optional exponent ("1e3"). Anything else gives nothing.
std::optional<double> ParseNumberText(std::string_view text);

// The number at the start of a text, read the way the classic Val function reads it: blanks
// (space, tab, line feed) are skipped anywhere, an optional sign, digits with one ".", and an
// optional exponent ("1e3" is 1000); reading stops at the first other character. 0 when there is
// no number. "12.5 l/s" is 12.5, "1 2" is 12, "abc" is 0.
double PanelCellValue(std::string_view text);

// A computed number as text, the way the system writes sums and offsets: at most 15 significant
// digits (rounded half to even on the binary value, as the host's own conversion does), trailing
// zeros dropped, "." as decimal point, never an exponent. So 0.1 + 0.2 is "0.3" and 1.12 + 10 is
// "11.12". Zero and -0 give "0"; non-finite values "inf", "-inf", "nan".
std::string DecimalText(double value);

// Digits d1 d2 ... (no leading zero) standing for d1.d2... x 10^exponent, appended as a plain
// decimal: "0.00123", "1230", "12.3".
void AppendPlainDecimal(bool negative, std::string_view digits, int exponent, std::string& out);

// The order of day, month and year in a date text with two-digit fields first.
enum class DateOrder { kDayMonthYear, kMonthDayYear, kYearMonthDay };

// Reads a date: "dd/mm/yyyy", "dd/mm/yy", "dd-mm-yyyy", "dd.mm.yyyy" (day and month in the given
// order; fields of one or two digits, one separator throughout) and "yyyy-mm-dd" or "yyyy/mm/dd"
// with any order. Under kYearMonthDay a date with a two-digit first field reads "yy/mm/dd". Two-
// digit years 00-29 are 2000-2029, 30-99 are 1930-1999. A time of day may follow after blanks
// ("07/12/2020 10:20"). Blanks around the text are ignored. A day that does not exist gives
// nothing.
std::optional<DateTime> ParseDateText(std::string_view text, DateOrder order);

// Seconds of the day from "hh:mm:ss" or "hh:mm" (the hour may have one digit), blanks around
// ignored; nothing when malformed or out of range.
std::optional<int> ParseTimeOfDay(std::string_view text);

}  // namespace grd
