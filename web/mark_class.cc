#include "web/mark_class.h"

#include <cmath>
#include <cstdint>

#include "platform/patterns.h"
#include "stations/column_kind.h"

namespace grd {
namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// Older than `age` before now; a reading exactly that old is not late.
bool OlderThan(const DateTime& readingTime, const DateTime& now, int64_t age) {
  return readingTime.SecondSerial() < now.SecondSerial() - age;
}

std::string ClassText(const char* name) { return std::string(" ") + name + "\""; }

std::string StationMarkClass(const std::optional<DateTime>& readingTime, const DateTime& now,
                             const char* onTime, const char* late) {
  // A report from more than an hour ahead of the clock is a station clock gone wrong, not a
  // fresh report: it would otherwise stay "on time" long after the station fell silent.
  const bool isLate = !readingTime || OlderThan(*readingTime, now, kHour) ||
                      readingTime->SecondSerial() > now.SecondSerial() + kHour;
  return ClassText(isLate ? late : onTime);
}

}  // namespace

std::string LoggerMarkClass(std::optional<double> pressure, std::optional<double> limit,
                            std::optional<DateTime> readingTime, const DateTime& now) {
  if (!pressure || !limit || !readingTime || OlderThan(*readingTime, now, 2 * kDay)) {
    return ClassText("ColAnLate");
  }
  return ClassText(*pressure >= *limit ? "ColAn" : "ColAnErr");
}

std::string BoosterMarkClass(std::optional<DateTime> readingTime, const DateTime& now) {
  return StationMarkClass(readingTime, now, "BPMark", "BPMarkLate");
}

std::string PlantMarkClass(std::optional<DateTime> readingTime, const DateTime& now) {
  return StationMarkClass(readingTime, now, "IPAMark", "IPAMarkLate");
}

std::optional<DateTime> FieldDateTime(const FieldValue& value) {
  if (const auto* time = std::get_if<DateTime>(&value)) return *time;
  if (const auto* text = std::get_if<std::string>(&value)) return DateTime::ParseIso(*text);
  if (const auto* serial = std::get_if<double>(&value)) return DateFromSerial(*serial);
  if (const auto* serial = std::get_if<int64_t>(&value)) {
    return DateFromSerial(static_cast<double>(*serial));
  }
  return std::nullopt;
}

std::optional<double> FieldNumber(const FieldValue& value) {
  if (const auto* whole = std::get_if<int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* real = std::get_if<double>(&value)) {
    if (std::isfinite(*real)) return *real;
    return std::nullopt;
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    const std::optional<double> number = ParseNumberText(*text);
    if (number && std::isfinite(*number)) return number;
  }
  return std::nullopt;
}

}  // namespace grd
