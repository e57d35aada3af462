/*
 * Formats dates and numbers by short text patterns, and reads numbers, dates and times back out of
 * text. A date pattern is split into tokens once per thread and kept in a small per-thread cache;
 * FormatDate then walks the tokens and appends each field of a DateTime, choosing month or minute
 * for "m"/"mm" by the tokens around it. A number pattern ("#0.00" and trailing spaces) is parsed
 * on every call, and rounding is done on the shortest decimal text of the value, not on its binary
 * form. ParseNumberText is strict and rejects anything after the number, while PanelCellValue
 * reads the longest leading number and gives 0 when there is none; both hand their text to
 * ConvertDecimal.
 */
#include "platform/patterns.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace grd {
namespace {

// Indexed by month - 1; MonthName and MonthAbbreviation check the 1..12 range before indexing.
constexpr std::array<std::string_view, 12> kMonthsEnglish = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> kMonthsIndonesian = {
    "Januari", "Februari", "Maret",     "April",   "Mei",      "Juni",
    "Juli",    "Agustus",  "September", "Oktober", "November", "Desember"};
constexpr std::array<std::string_view, 12> kMonthAbbreviationsEnglish = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kMonthAbbreviationsIndonesian = {
    "Jan", "Feb", "Mar", "Apr", "Mei", "Jun", "Jul", "Agu", "Sep", "Okt", "Nov", "Des"};
// Index 0 is Sunday, so WeekdayName expects 0..6 counted from Sunday.
constexpr std::array<std::string_view, 7> kWeekdaysEnglish = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 7> kWeekdaysIndonesian = {
    "Minggu", "Senin", "Selasa", "Rabu", "Kamis", "Jumat", "Sabtu"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// TrimBlanks uses these to trim the texts given to ParseNumberText, ParseDateText and
// ParseTimeOfDay; a carriage return counts here but not in PanelCellValue.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII only: bytes outside 'A'..'Z' come back unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ---- Date patterns ----

enum class DateToken {
  kLiteral,
  kWeekdayName,
  kDay2,
  kDay,
  kMonthName,
  kMonthAbbreviation,
  kMonth2,  // or the minute, by position
  kMonth,   // or the minute, by position
  kYear4,
  kYear2,
  kHour2,
  kHour,
  kMinute2,
  kMinute,
  kSecond2,
  kSecond,
};

struct DatePiece {
  DateToken token;
  // A view into the pattern string owned by the DatePieces cache entry, so it lives only as long
  // as that entry.
  std::string_view text;  // the literal text for kLiteral
};

struct TokenSpelling {
  std::string_view spelling;
  DateToken token;
};

// Longest spellings first, so "dddd" wins over "dd".
constexpr std::array<TokenSpelling, 15> kDateSpellings = {{
    {"dddd", DateToken::kWeekdayName},
    {"dd", DateToken::kDay2},
    {"d", DateToken::kDay},
    {"mmmm", DateToken::kMonthName},
    {"mmm", DateToken::kMonthAbbreviation},
    {"mm", DateToken::kMonth2},
    {"m", DateToken::kMonth},
    {"yyyy", DateToken::kYear4},
    {"yy", DateToken::kYear2},
    {"hh", DateToken::kHour2},
    {"h", DateToken::kHour},
    {"nn", DateToken::kMinute2},
    {"n", DateToken::kMinute},
    {"ss", DateToken::kSecond2},
    {"s", DateToken::kSecond},
}};

// Only `text` is lowered, so `prefix` must already be lower case, as every kDateSpellings entry
// is; "DDDD" thus matches "dddd".
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// At each position the first spelling that matches, in table order, is taken; any other character
// becomes a one-character literal. Example: "ddd" gives kDay2 then kDay, and "dd/mm" gives kDay2,
// '/', kMonth2.
std::vector<DatePiece> TokenizeDatePattern(std::string_view pattern) {
  std::vector<DatePiece> pieces;
  size_t i = 0;
  while (i < pattern.size()) {
    const std::string_view rest = pattern.substr(i);
    bool matched = false;
    for (const TokenSpelling& s : kDateSpellings) {
      if (StartsWithIgnoringCase(rest, s.spelling)) {
        pieces.push_back({s.token, rest.substr(0, s.spelling.size())});
        i += s.spelling.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      pieces.push_back({DateToken::kLiteral, rest.substr(0, 1)});
      ++i;
    }
  }
  return pieces;
}

bool IsHourToken(DateToken t) { return t == DateToken::kHour2 || t == DateToken::kHour; }
bool IsSecondToken(DateToken t) { return t == DateToken::kSecond2 || t == DateToken::kSecond; }

// "m"/"mm" is the minute when the nearest non-literal token before it is an hour, or the nearest
// one after it is a second.
bool MeansMinute(const std::vector<DatePiece>& pieces, size_t index) {
  // `j-- > 0` counts down without wrapping below zero when index is 0. Example: in "hh:mm" the
  // hour before makes it the minute; in "mm:ss" the second after does; in "mm/dd" neither applies,
  // so it is the month.
  for (size_t j = index; j-- > 0;) {
    if (pieces[j].token == DateToken::kLiteral) continue;
    if (IsHourToken(pieces[j].token)) return true;
    break;
  }
  for (size_t j = index + 1; j < pieces.size(); ++j) {
    if (pieces[j].token == DateToken::kLiteral) continue;
    return IsSecondToken(pieces[j].token);
  }
  return false;
}

// Zeros go after the minus sign and nothing is cut: 7 at width 2 gives "07", -5 gives "-05", 2024
// at width 2 stays "2024".
void AppendNumber(std::string& out, int value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// ---- Numbers ----

// The shortest round-trip text in plain decimal notation (no sign for -0 is handled by callers).
std::string ShortestFixed(double magnitude) {
  // to_chars without a precision writes the shortest digits that read back to the same double;
  // fixed notation can run to several hundred characters for very large or very small magnitudes.
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string NonFiniteText(double value) {
  if (std::isnan(value)) return "nan";
  return value < 0 ? "-inf" : "inf";
}

struct NumberPattern {
  int minIntegerDigits = 0;  // the zeros before the point
  int decimals = 0;
  std::string_view suffix;  // trailing blanks, written as they stand
};

// Accepted form: '#'s, then '0's, then optionally '.' and at least one '0', then only spaces.
// Example: "#0.00  " gives one minimum integer digit, two decimals and suffix "  "; "0." and
// "#,##0" throw. The '#'s count only for validity.
NumberPattern ParseNumberPattern(std::string_view pattern) {
  NumberPattern p;
  size_t i = 0;
  int hashes = 0;
  while (i < pattern.size() && pattern[i] == '#') ++hashes, ++i;
  while (i < pattern.size() && pattern[i] == '0') ++p.minIntegerDigits, ++i;
  bool valid = hashes + p.minIntegerDigits > 0;
  if (i < pattern.size() && pattern[i] == '.') {
    ++i;
    while (i < pattern.size() && pattern[i] == '0') ++p.decimals, ++i;
    valid = valid && p.decimals > 0;
  }
  p.suffix = pattern.substr(i);
  for (char c : p.suffix) valid = valid && c == ' ';
  if (!valid)
    throw std::invalid_argument("unknown number pattern \"" + std::string(pattern) + "\"");
  return p;
}

// Text to double with "." only; a magnitude beyond the double range gives infinity or zero.
double ConvertDecimal(const std::string& text, bool negativeExponent) {
  double value = 0;
  const auto [ptr, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    const bool negative = !text.empty() && text.front() == '-';
    value = negativeExponent ? 0.0 : HUGE_VAL;
    return negative ? -value : value;
  }
  return value;
}

// ---- Dates ----

// Reads a run of 1..maxDigits digits at text[pos].
std::optional<int> ReadDigits(std::string_view text, size_t& pos, size_t maxDigits, size_t& count) {
  const size_t start = pos;
  int value = 0;
  while (pos < text.size() && IsDigit(text[pos]) && pos - start < maxDigits) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  count = pos - start;
  if (count == 0 || (pos < text.size() && IsDigit(text[pos]))) return std::nullopt;
  return value;
}

// 00..29 become 2000..2029 and 30..99 become 1930..1999.
int ExpandTwoDigitYear(int year) { return year < 30 ? 2000 + year : 1900 + year; }

}  // namespace

// Out of range gives an empty view; any language other than kIndonesian gets English.
std::string_view MonthName(int month, NameLanguage language) {
  if (month < 1 || month > 12) return {};
  return language == NameLanguage::kIndonesian ? kMonthsIndonesian[month - 1]
                                               : kMonthsEnglish[month - 1];
}

std::string_view MonthAbbreviation(int month, NameLanguage language) {
  if (month < 1 || month > 12) return {};
  return language == NameLanguage::kIndonesian ? kMonthAbbreviationsIndonesian[month - 1]
                                               : kMonthAbbreviationsEnglish[month - 1];
}

std::string_view WeekdayName(int weekday, NameLanguage language) {
  if (weekday < 0 || weekday > 6) return {};
  return language == NameLanguage::kIndonesian ? kWeekdaysIndonesian[weekday]
                                               : kWeekdaysEnglish[weekday];
}

// The pieces of a pattern, taken apart once per thread: pages format thousands of times with
// the same few patterns. The reference holds until the thread's next call.
const std::vector<DatePiece>& DatePieces(std::string_view pattern) {
  struct Entry {
    std::string pattern;
    std::vector<DatePiece> pieces;  // views into pattern
  };
  constexpr size_t kKept = 16;
  // Entries are held by pointer so that erasing or growing the vector never moves an Entry; moving
  // a short string could move its bytes and leave the pieces' views dangling.
  thread_local std::vector<std::unique_ptr<Entry>> entries;
  for (const auto& entry : entries) {
    if (entry->pattern == pattern) return entry->pieces;
  }
  // The oldest entry goes first; a hit does not move an entry, so this is first-in first-out.
  if (entries.size() == kKept) entries.erase(entries.begin());
  auto entry = std::make_unique<Entry>();
  entry->pattern = pattern;
  entry->pieces = TokenizeDatePattern(entry->pattern);
  entries.push_back(std::move(entry));
  return entries.back()->pieces;
}

std::string FormatDate(const DateTime& time, std::string_view pattern, NameLanguage language) {
  const std::vector<DatePiece>& pieces = DatePieces(pattern);
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    switch (pieces[i].token) {
      case DateToken::kLiteral:
        out += pieces[i].text;
        break;
      case DateToken::kWeekdayName:
        out += WeekdayName(time.Weekday(), language);
        break;
      case DateToken::kDay2:
        AppendNumber(out, time.day, 2);
        break;
      case DateToken::kDay:
        AppendNumber(out, time.day, 1);
        break;
      case DateToken::kMonthName:
        out += MonthName(time.month, language);
        break;
      case DateToken::kMonthAbbreviation:
        out += MonthAbbreviation(time.month, language);
        break;
      case DateToken::kMonth2:
        // Example: "hh:mm" writes the minute here, "dd/mm/yyyy" the month.
        AppendNumber(out, MeansMinute(pieces, i) ? time.minute : time.month, 2);
        break;
      case DateToken::kMonth:
        AppendNumber(out, MeansMinute(pieces, i) ? time.minute : time.month, 1);
        break;
      case DateToken::kYear4:
        // Padded to four digits: year 800 gives "0800".
        AppendNumber(out, time.year, 4);
        break;
      case DateToken::kYear2:
        // The added 100 keeps negative years non-negative: 2024 gives 24, and -1 gives 99.
        AppendNumber(out, ((time.year % 100) + 100) % 100, 2);
        break;
      case DateToken::kHour2:
        AppendNumber(out, time.hour, 2);
        break;
      case DateToken::kHour:
        AppendNumber(out, time.hour, 1);
        break;
      case DateToken::kMinute2:
        AppendNumber(out, time.minute, 2);
        break;
      case DateToken::kMinute:
        AppendNumber(out, time.minute, 1);
        break;
      case DateToken::kSecond2:
        AppendNumber(out, time.second, 2);
        break;
      case DateToken::kSecond:
        AppendNumber(out, time.second, 1);
        break;
    }
  }
  return out;
}

std::string FormatNumber(double value, std::string_view pattern) {
  const NumberPattern p = ParseNumberPattern(pattern);
  // NaN and infinities skip the digit pattern but keep its suffix, e.g. "inf  ".
  if (!std::isfinite(value)) return NonFiniteText(value) + std::string(p.suffix);

  // Rounding starts from the shortest decimal text, so 2.675, whose double lies a little below
  // 2.675, still gives "2.68" with two decimals.
  const std::string text = ShortestFixed(std::fabs(value));
  const size_t point = text.find('.');
  const std::string integerDigits = text.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);

  // Keep the wanted decimals, rounding half away from zero on the decimal digits.
  const bool roundUp = fraction.size() > static_cast<size_t>(p.decimals) &&
                       fraction[static_cast<size_t>(p.decimals)] >= '5';
  fraction.resize(static_cast<size_t>(p.decimals), '0');
  std::string digits = integerDigits + fraction;
  if (roundUp) {
    // The carry runs through trailing nines and may add a digit: 9.995 with two decimals becomes
    // "999", then "1000", which splits into "10" and "00" for "10.00".
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[i - 1];
    }
  }

  const size_t integerCount = digits.size() - static_cast<size_t>(p.decimals);
  std::string whole = digits.substr(0, integerCount);
  const std::string decimals = digits.substr(integerCount);
  // Leading zeros are dropped and then padded back to the pattern's minimum: 0.5 with "#.00" gives
  // ".50", with "0.00" it gives "0.50".
  const size_t firstSignificant = whole.find_first_not_of('0');
  whole.erase(0, firstSignificant == std::string::npos ? whole.size() : firstSignificant);
  if (whole.size() < static_cast<size_t>(p.minIntegerDigits)) {
    whole.insert(0, static_cast<size_t>(p.minIntegerDigits) - whole.size(), '0');
  }

  // A value that rounds to all zeros gets no minus sign: -0.001 with "0.00" gives "0.00".
  const bool isZero = digits.find_first_not_of('0') == std::string::npos;
  std::string out;
  if (value < 0 && !isZero) out += '-';
  out += whole;
  if (p.decimals > 0) out += '.' + decimals;
  out += p.suffix;
  return out;
}

// Accepts, after trimming, an optional sign, digits with at most one point, and an optional
// exponent with digits, and nothing else: ".5" and "5." are read, while ".", "1e" and "1,5" give
// nothing.
std::optional<double> ParseNumberText(std::string_view text) {
  text = TrimBlanks(text);
  size_t i = 0;
  std::string number;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') number += '-';
    ++i;
  }
  int mantissaDigits = 0;
  bool seenPoint = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      ++mantissaDigits;
    } else if (text[i] == '.' && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
    number += text[i];
  }
  if (mantissaDigits == 0) return std::nullopt;
  bool negativeExponent = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    number += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negativeExponent = text[i] == '-';
      number += text[i++];
    }
    int exponentDigits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++exponentDigits) number += text[i];
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return ConvertDecimal(number, negativeExponent);
}

std::string FormatNumberText(std::string_view text, std::string_view pattern) {
  const std::optional<double> value = ParseNumberText(text);
  // Text that is not a number comes back unchanged: "abc" with "0.00" gives "abc".
  if (!value) {
    ParseNumberPattern(pattern);  // a bad pattern is a fault whatever the text
    return std::string(text);
  }
  return FormatNumber(*value, pattern);
}

// Reads the longest leading number and ignores the rest: "12abc" gives 12, "1 2" gives 12 since
// blanks are removed first, "3e" gives 3, and text with no digits gives 0.
double PanelCellValue(std::string_view text) {
  // Val's blanks: space, tab and line feed, skipped anywhere in the number.
  std::string squeezed;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n') squeezed += c;
  }
  size_t i = 0;
  std::string number;
  if (i < squeezed.size() && (squeezed[i] == '+' || squeezed[i] == '-')) {
    if (squeezed[i] == '-') number += '-';
    ++i;
  }
  int mantissaDigits = 0;
  bool seenPoint = false;
  for (; i < squeezed.size(); ++i) {
    const char c = squeezed[i];
    if (IsDigit(c)) {
      ++mantissaDigits;
    } else if (c == '.' && !seenPoint) {
      seenPoint = true;
    } else {
      break;
    }
    number += c;
  }
  if (mantissaDigits == 0) return 0;
  bool negativeExponent = false;
  if (i < squeezed.size() && (squeezed[i] == 'e' || squeezed[i] == 'E')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < squeezed.size() && (squeezed[j] == '+' || squeezed[j] == '-')) {
      negativeExponent = squeezed[j] == '-';
      exponent += squeezed[j++];
    }
    const size_t digitsStart = j;
    while (j < squeezed.size() && IsDigit(squeezed[j])) exponent += squeezed[j++];
    if (j > digitsStart) number += exponent;  // an exponent without digits is not read
  }
  const double value = ConvertDecimal(number, negativeExponent);
  // "-0" and an underflow such as "-1e-400" both give plain 0.
  return value == 0 ? 0.0 : value;  // no -0 in a cell
}

// `digits` are the significant digits and `exponent` the power of ten of the first one. Example:
// "125" with -2 gives "0.0125", with 1 gives "12.5", with 4 gives "12500".
void AppendPlainDecimal(bool negative, std::string_view digits, int exponent, std::string& out) {
  if (negative) out += '-';
  const int count = static_cast<int>(digits.size());
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  const int whole = exponent + 1;
  out += digits.substr(0, static_cast<size_t>(std::min(whole, count)));
  if (whole >= count) {
    out.append(static_cast<size_t>(whole - count), '0');
  } else {
    out += '.';
    out += digits.substr(static_cast<size_t>(whole));
  }
}

// Never writes scientific notation: at most fifteen significant digits with trailing zeros
// dropped, so 0.1 + 0.2 gives "0.3" and 1e20 gives a 1 followed by twenty zeros; -0 gives "0".
std::string DecimalText(double value) {
  if (value == 0) return "0";
  if (!std::isfinite(value)) return NonFiniteText(value);
  // A whole number of fifteen digits or fewer is its digits (map positions, counts).
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    // Below 1e15 the conversion to long long is exact.
    return std::to_string(static_cast<long long>(value));
  }
  // [-]d.dddddddddddddde[+-]x: fifteen significant digits, correctly rounded.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  const std::string_view written(buffer, static_cast<size_t>(result.ptr - buffer));
  const bool negative = written.front() == '-';
  const size_t e = written.find('e');
  std::string digits;
  for (char c : written.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string_view exponentText = written.substr(e + 1);
  // from_chars takes a leading '-' but not '+', so a '+' on the exponent is removed first.
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  std::string out;
  AppendPlainDecimal(negative, digits, exponent, out);
  return out;
}

// Three digit groups joined by one repeated separator ('/', '-' or '.'); a four-digit first group
// means year-month-day whatever `order` says. Example: "2024-03-05" is 5 March 2024, and
// "05/03/24" with kDayMonthYear is also 5 March 2024.
std::optional<DateTime> ParseDateText(std::string_view text, DateOrder order) {
  text = TrimBlanks(text);
  size_t pos = 0;
  size_t firstCount = 0, secondCount = 0, thirdCount = 0;
  const std::optional<int> first = ReadDigits(text, pos, 4, firstCount);
  if (!first || pos >= text.size()) return std::nullopt;
  const char separator = text[pos];
  if (separator != '/' && separator != '-' && separator != '.') return std::nullopt;
  ++pos;
  const std::optional<int> second = ReadDigits(text, pos, 2, secondCount);
  if (!second || pos >= text.size() || text[pos] != separator) return std::nullopt;
  ++pos;
  const std::optional<int> third = ReadDigits(text, pos, 4, thirdCount);
  if (!third) return std::nullopt;

  DateTime date;
  if (firstCount == 4 || order == DateOrder::kYearMonthDay) {
    // Year first must be two or four digits with a day of at most two; otherwise the year comes
    // last with two or four digits.
    if ((firstCount != 4 && firstCount != 2) || thirdCount > 2) return std::nullopt;
    date.year = firstCount == 4 ? *first : ExpandTwoDigitYear(*first);
    date.month = *second;
    date.day = *third;
  } else {
    if (firstCount > 2 || (thirdCount != 2 && thirdCount != 4)) return std::nullopt;
    date.year = thirdCount == 4 ? *third : ExpandTwoDigitYear(*third);
    const bool dayFirst = order == DateOrder::kDayMonthYear;
    date.day = dayFirst ? *first : *second;
    date.month = dayFirst ? *second : *first;
  }
  // The fields are passed to DateTime::IsValidDate, and a date it rejects gives nothing.
  if (!DateTime::IsValidDate(date.year, date.month, date.day)) return std::nullopt;

  const std::string_view rest = text.substr(pos);
  if (!rest.empty()) {
    // A time needs a blank before it: "2024-03-05 10:00" is read, "2024-03-05T10:00" is not.
    if (!IsBlank(rest.front())) return std::nullopt;
    const std::optional<int> seconds = ParseTimeOfDay(rest);
    if (!seconds) return std::nullopt;
    // Seconds since midnight split back: 37230 gives 10:20:30.
    date.hour = *seconds / 3600;
    date.minute = *seconds / 60 % 60;
    date.second = *seconds % 60;
  }
  return date;
}

// Hour one or two digits, minute exactly two, optional second exactly two, nothing else after
// trimming; gives seconds since midnight, so "9:05" gives 32700, while "9:5", "24:00" and "9:05
// pm" give nothing.
std::optional<int> ParseTimeOfDay(std::string_view text) {
  text = TrimBlanks(text);
  size_t pos = 0;
  size_t count = 0;
  const std::optional<int> hour = ReadDigits(text, pos, 2, count);
  if (!hour || pos >= text.size() || text[pos] != ':') return std::nullopt;
  ++pos;
  const std::optional<int> minute = ReadDigits(text, pos, 2, count);
  if (!minute || count != 2) return std::nullopt;
  int second = 0;
  if (pos < text.size()) {
    if (text[pos] != ':') return std::nullopt;
    ++pos;
    const std::optional<int> s = ReadDigits(text, pos, 2, count);
    if (!s || count != 2 || pos != text.size()) return std::nullopt;
    second = *s;
  }
  if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
  return *hour * 3600 + *minute * 60 + second;
}

}  // namespace grd
