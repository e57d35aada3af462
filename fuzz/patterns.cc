// The readers of numbers, dates and times of day in outside text, and the writers of numbers. The
// input is a text (a panel cell, an export's field, a date); when it is eight bytes or longer its
// first eight bytes are also taken as a double, so that every value reaches the writers. Whatever
// reads must read back from what the hub writes of it.
#include "platform/patterns.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"

namespace grd::fuzz {
namespace {

struct Pattern {
  const char* text;
  int minIntegerDigits;
  int decimals;
  const char* suffix;
};
constexpr Pattern kPatterns[] = {{"0", 1, 0, ""},      {"0.0", 1, 1, ""},     {"0.00", 1, 2, ""},
                                 {"#0.000", 1, 3, ""}, {"##0.0 ", 1, 1, " "}, {"00.00", 2, 2, ""},
                                 {"#.0", 0, 1, ""}};

// The largest 15-digit number below the largest double.
constexpr double kLargestFifteenDigits = 1.79769313486231e308;

bool IsNonFiniteText(const std::string& text) {
  return text == "inf" || text == "-inf" || text == "nan";
}

// The 15 significant digits of DecimalText read back as the same text, and near the value.
void CheckDecimalText(double value) {
  const std::string text = DecimalText(value);
  if (!std::isfinite(value)) {
    GRD_FUZZ_CHECK(IsNonFiniteText(text));
    return;
  }
  GRD_FUZZ_CHECK(!text.empty() && text.find_first_not_of("-0123456789.") == std::string::npos);
  const std::optional<double> back = ParseNumberText(text);
  GRD_FUZZ_CHECK(back.has_value());
  if (std::isinf(*back)) {
    // The largest doubles round up past the double range in 15 digits ("179769313486232" and
    // 294 zeros), which reads back as infinity: that far, and no nearer, the round trip ends.
    GRD_FUZZ_CHECK(std::fabs(value) > kLargestFifteenDigits);
    return;
  }
  GRD_FUZZ_CHECK(DecimalText(*back) == text);
  GRD_FUZZ_CHECK(std::fabs(*back - value) <= std::fabs(value) * 1e-14);
  GRD_FUZZ_CHECK(PanelCellValue(text) == *back);
}

// Each pattern's text has the pattern's shape and reads back within half its last decimal.
void CheckFormatNumber(double value, const Pattern& p) {
  const std::string text = FormatNumber(value, p.text);
  const std::string suffix = p.suffix;
  GRD_FUZZ_CHECK(text.size() >= suffix.size() &&
                 text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0);
  const std::string number = text.substr(0, text.size() - suffix.size());
  if (!std::isfinite(value)) {
    GRD_FUZZ_CHECK(IsNonFiniteText(number));
    return;
  }
  const size_t point = number.find('.');
  GRD_FUZZ_CHECK((point == std::string::npos) == (p.decimals == 0));
  if (point != std::string::npos) {
    GRD_FUZZ_CHECK(number.size() - point - 1 == static_cast<size_t>(p.decimals));
  }
  const size_t integerStart = number[0] == '-' ? 1 : 0;
  const size_t integerEnd = point == std::string::npos ? number.size() : point;
  GRD_FUZZ_CHECK(integerEnd - integerStart >= static_cast<size_t>(p.minIntegerDigits));
  const std::optional<double> back = ParseNumberText(text);
  GRD_FUZZ_CHECK(back.has_value());
  if (*back == 0) GRD_FUZZ_CHECK(number[0] != '-');  // no "-0.00"
  const double half = 0.5 * std::pow(10.0, -p.decimals) * (1 + 1e-9);
  GRD_FUZZ_CHECK(std::fabs(*back - value) <=
                 half + 4 * DBL_EPSILON * std::fmax(std::fabs(value), std::fabs(*back)));
}

// The patterns the pages use, and one more of up to three integer zeros and twenty decimals.
void CheckNumber(double value, unsigned char shape) {
  CheckDecimalText(value);
  for (const Pattern& p : kPatterns) CheckFormatNumber(value, p);
  const int zeros = 1 + shape % 3;
  const int decimals = shape / 3 % 21;
  std::string text(static_cast<size_t>(zeros), '0');
  if (decimals > 0) text += "." + std::string(static_cast<size_t>(decimals), '0');
  CheckFormatNumber(value, Pattern{text.c_str(), zeros, decimals, ""});
}

// A date read back from the hub's own forms of it is the same date.
void CheckDate(const DateTime& date) {
  GRD_FUZZ_CHECK(DateTime::IsValidDate(date.year, date.month, date.day));
  GRD_FUZZ_CHECK(date.hour >= 0 && date.hour <= 23 && date.minute >= 0 && date.minute <= 59 &&
                 date.second >= 0 && date.second <= 59);
  if (date.year < 0 || date.year > 9999) return;  // four digits hold the year
  const std::string dayFirst = FormatDate(date, "dd/mm/yyyy hh:nn:ss");
  GRD_FUZZ_CHECK(ParseDateText(dayFirst, DateOrder::kDayMonthYear) == date);
  const std::string monthFirst = FormatDate(date, "mm/dd/yyyy hh:nn:ss");
  GRD_FUZZ_CHECK(ParseDateText(monthFirst, DateOrder::kMonthDayYear) == date);
  const std::string yearFirst = FormatDate(date, "yyyy-mm-dd hh:nn:ss");
  for (DateOrder order :
       {DateOrder::kDayMonthYear, DateOrder::kMonthDayYear, DateOrder::kYearMonthDay}) {
    GRD_FUZZ_CHECK(ParseDateText(yearFirst, order) == date);
  }
}

}  // namespace
}  // namespace grd::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace grd;
  using namespace grd::fuzz;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const unsigned char shape = size > 0 ? data[size - 1] : 0;

  const std::optional<double> number = ParseNumberText(text);
  if (number) {
    CheckNumber(*number, shape);
    GRD_FUZZ_CHECK(FormatNumberText(text, "0.00") == FormatNumber(*number, "0.00"));
  } else {
    GRD_FUZZ_CHECK(FormatNumberText(text, "0.00") == text);  // "no data" stays as it is
  }
  const double cell = PanelCellValue(text);
  GRD_FUZZ_CHECK(!(cell == 0 && std::signbit(cell)));
  CheckNumber(cell, shape);
  if (size >= sizeof(double)) {
    double bits;
    std::memcpy(&bits, data, sizeof bits);
    CheckNumber(bits, shape);
  }

  for (DateOrder order :
       {DateOrder::kDayMonthYear, DateOrder::kMonthDayYear, DateOrder::kYearMonthDay}) {
    if (const std::optional<DateTime> date = ParseDateText(text, order)) CheckDate(*date);
  }
  if (const std::optional<int> seconds = ParseTimeOfDay(text)) {
    GRD_FUZZ_CHECK(*seconds >= 0 && *seconds < 86400);
    char again[16];
    std::snprintf(again, sizeof again, "%02d:%02d:%02d", *seconds / 3600, *seconds / 60 % 60,
                  *seconds % 60);
    GRD_FUZZ_CHECK(ParseTimeOfDay(again) == seconds);
  }
  return 0;
}
