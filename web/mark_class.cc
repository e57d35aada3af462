/*
 * Turns list fields into the class endings of the dashboard marks. Logger marks follow
 * LoggerLevelOf. Booster and plant marks both follow FreshnessOf for the booster kind and differ
 * only in their class names. FieldDateTime and FieldNumber turn a list's field values into the
 * optional times and numbers these rules take, giving nothing for a value they cannot convert.
 */
#include "web/mark_class.h"

#include <cmath>
#include <cstdint>

#include "platform/patterns.h"
#include "records/record_state.h"
#include "stations/column_kind.h"

namespace grd {
namespace {

std::string ClassText(const char* name) { return std::string(" ") + name + "\""; }

// Boosters and plants share the station rule (records/record_state.h).
std::string StationMarkClass(const std::optional<DateTime>& readingTime, const DateTime& now,
                             const char* onTime, const char* late) {
  // Plants are judged with ReportKind::kBooster too. Any freshness other than kOnTime gives the
  // late class.
  const bool isLate = FreshnessOf(ReportKind::kBooster, readingTime, now) != Freshness::kOnTime;
  return ClassText(isLate ? late : onTime);
}

}  // namespace

std::string LoggerMarkClass(std::optional<double> pressure, std::optional<double> limit,
                            std::optional<DateTime> readingTime, const DateTime& now) {
  // kLate breaks out of the switch to the late class returned after it.
  switch (LoggerLevelOf(pressure, limit, readingTime, now)) {
    case LoggerLevel::kAtLimit:
      return ClassText("ColAn");
    case LoggerLevel::kBelowLimit:
      return ClassText("ColAnErr");
    case LoggerLevel::kLate:
      break;
  }
  return ClassText("ColAnLate");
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
  // Date serials are read as doubles, whether the field holds a real or an integer.
  if (const auto* serial = std::get_if<double>(&value)) return DateFromSerial(*serial);
  if (const auto* serial = std::get_if<int64_t>(&value)) {
    return DateFromSerial(static_cast<double>(*serial));
  }
  return std::nullopt;
}

std::optional<double> FieldNumber(const FieldValue& value) {
  if (const auto* whole = std::get_if<int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* real = std::get_if<double>(&value)) {
    // NaN and infinities give nothing, so they never take part in a limit comparison.
    if (std::isfinite(*real)) return *real;
    return std::nullopt;
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    const std::optional<double> number = ParseNumberText(*text);
    // A text is checked for finiteness after parsing too, so no text can yield NaN or infinity.
    if (number && std::isfinite(*number)) return number;
  }
  return std::nullopt;
}

}  // namespace grd
