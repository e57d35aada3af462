// A local civil date-time to the second: the value type of every time the hub reads or writes
// (file modification times, the clock, date-time fields of the list databases).
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace grd {

struct DateTime {
  int year = 1899;
  int month = 12;  // 1..12
  int day = 30;    // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59

  auto operator<=>(const DateTime&) const = default;

  // Days since 1899-12-30 with the time of day as the fraction (the date serial of Access files
  // and of the system's date arithmetic). Negative serials keep the time of day as a positive
  // fraction: -1.25 is 1899-12-29 06:00. Rounded to the nearest second.
  static DateTime FromOleDate(double serial);
  double ToOleDate() const;

  // The same count, whole days only / seconds since 1899-12-30 00:00:00.
  int64_t DaySerial() const;
  int64_t SecondSerial() const;
  static DateTime FromSecondSerial(int64_t seconds);

  // Local time of the host.
  static DateTime FromTimeT(std::time_t t);
  std::time_t ToTimeT() const;

  // "YYYY-MM-DD HH:MM:SS" (the store's form) or "YYYY-MM-DD" (midnight); anything else, or a day
  // that does not exist, gives nothing.
  static std::optional<DateTime> ParseIso(std::string_view text);
  std::string ToIsoText() const;

  static bool IsValidDate(int year, int month, int day);
  bool IsValid() const;
  int Weekday() const;  // 0 = Sunday .. 6 = Saturday
  int SecondOfDay() const { return hour * 3600 + minute * 60 + second; }
  DateTime AddSeconds(int64_t seconds) const;
};

}  // namespace grd
