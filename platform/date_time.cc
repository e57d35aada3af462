/*
 * Converts between civil date-times and day or second counts, OLE date doubles, host time_t values
 * and fixed ISO text. Every serial passes through a day count since 1970-01-01 that DaysFromCivil
 * and CivilFromDays translate, shifted by kEpochOffsetDays to the 1899-12-30 origin.
 * FromSecondSerial is the single way back from a count, so FromOleDate and AddSeconds both reach
 * the calendar through it. Conversions to and from time_t use the host's local zone.
 */
#include "platform/date_time.h"

#include <cmath>
#include <cstdio>

namespace grd {
namespace {

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Jan and Feb count as months 11 and 12 of the previous year, so a leap day falls at the end of
  // the counted year. Example: 1970-01-01 gives y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Moves the origin to 0000-03-01 so that eras of 146097 days start on a March 1st; the final
  // line reverses the March-first month numbering.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr int64_t kEpochOffsetDays = 25569;  // 1899-12-30 .. 1970-01-01
constexpr int64_t kSecondsPerDay = 86400;

// Rounds toward minus infinity, so a negative count lands on the earlier day: -1 second gives
// days=-1 and rest=86399, which is 23:59:59 of 1899-12-29.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t DateTime::DaySerial() const { return DaysFromCivil(year, month, day) + kEpochOffsetDays; }

int64_t DateTime::SecondSerial() const { return DaySerial() * kSecondsPerDay + SecondOfDay(); }

DateTime DateTime::FromSecondSerial(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t rest = seconds - days * kSecondsPerDay;
  DateTime t;
  CivilFromDays(days - kEpochOffsetDays, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

DateTime DateTime::FromOleDate(double serial) {
  const double whole = std::trunc(serial);
  // The fraction is taken without its sign: for -1.25, whole is -1 and secs is 21600, so the
  // seconds are -86400+21600. FloorDiv then gives day -1 at 06:00.
  const double fraction = std::fabs(serial - whole);
  int64_t days = static_cast<int64_t>(whole);
  int64_t secs = std::llround(fraction * kSecondsPerDay);
  if (secs >= kSecondsPerDay) {  // rounding reached the next day
    secs -= kSecondsPerDay;
    // A negative serial moves one day further below zero, matching ToOleDate, which subtracts the
    // fraction.
    days += serial < 0 ? -1 : 1;
  }
  return FromSecondSerial(days * kSecondsPerDay + secs);
}

double DateTime::ToOleDate() const {
  const double days = static_cast<double>(DaySerial());
  const double fraction = SecondOfDay() / static_cast<double>(kSecondsPerDay);
  return days < 0 ? days - fraction : days + fraction;
}

DateTime DateTime::FromTimeT(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  DateTime d;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  // A leap second (tm_sec 60) is clamped so the field stays within 0..59.
  d.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return d;
}

std::time_t DateTime::ToTimeT() const {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime decide whether daylight saving applies to this local time.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::optional<DateTime> DateTime::ParseIso(std::string_view text) {
  auto digits = [&](size_t pos, size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
  };
  DateTime t;
  t.hour = t.minute = t.second = 0;
  // Only the two exact widths are accepted, so trailing text or a missing zero pad is refused.
  if (!(text.size() == 10 || text.size() == 19)) return std::nullopt;
  if (!digits(0, 4, t.year) || text[4] != '-' || !digits(5, 2, t.month) || text[7] != '-' ||
      !digits(8, 2, t.day)) {
    return std::nullopt;
  }
  if (text.size() == 19) {
    if (text[10] != ' ' || !digits(11, 2, t.hour) || text[13] != ':' || !digits(14, 2, t.minute) ||
        text[16] != ':' || !digits(17, 2, t.second)) {
      return std::nullopt;
    }
  }
  if (!t.IsValid()) return std::nullopt;
  return t;
}

std::string DateTime::ToIsoText() const {
  const auto two = [](int v) { return v >= 0 && v <= 99; };
  // The hand-written path runs only when every field fits its fixed width; other values, such as a
  // negative year, go to snprintf.
  if (year >= 0 && year <= 9999 && two(month) && two(day) && two(hour) && two(minute) &&
      two(second)) {
    // Digits by hand: lists store every station's time this way each minute.
    std::string text = "0000-00-00 00:00:00";
    const auto put = [&text](size_t at, int v, int width) {
      for (int i = width - 1; i >= 0; --i, v /= 10) text[at + i] = static_cast<char>('0' + v % 10);
    };
    put(0, year, 4);
    put(5, month, 2);
    put(8, day, 2);
    put(11, hour, 2);
    put(14, minute, 2);
    put(17, second, 2);
    return text;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return buf;
}

bool DateTime::IsValidDate(int y, int m, int d) {
  if (m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool DateTime::IsValid() const {
  return IsValidDate(year, month, day) && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 &&
         second >= 0 && second < 60;
}

int DateTime::Weekday() const {
  const int64_t z = DaysFromCivil(year, month, day);  // 1970-01-01 was a Thursday
  // The offset makes day 0 a Thursday (4), and adding 7 before the second modulo keeps negative
  // days in range: z=-5 gives 6, a Saturday.
  return static_cast<int>(((z + 4) % 7 + 7) % 7);
}

DateTime DateTime::AddSeconds(int64_t seconds) const {
  return FromSecondSerial(SecondSerial() + seconds);
}

}  // namespace grd
