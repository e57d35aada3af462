/*
 * Spells the report kinds and freshness states, and decides freshness from a report's age in
 * seconds against either the kind's own limit or a given one. A logger's level is built on top of
 * the logger's freshness.
 */
#include "records/record_state.h"

namespace grd {

std::string_view ReportKindName(ReportKind kind) {
  switch (kind) {
    case ReportKind::kBooster:
      return "booster";
    case ReportKind::kAlbBooster:
      return "ALB booster";
    case ReportKind::kPlant:
      return "plant";
    case ReportKind::kLogger:
      return "logger";
  }
  // Reached only by a value outside the enumeration, which gets an empty name.
  return "";
}

std::string_view FreshnessName(Freshness state) {
  switch (state) {
    case Freshness::kOnTime:
      return "on time";
    case Freshness::kLate:
      return "late";
    case Freshness::kNoData:
      return "no data";
  }
  return "";
}

bool IsStation(ReportKind kind) { return kind != ReportKind::kLogger; }

Freshness FreshnessOf(ReportKind kind, const std::optional<DateTime>& lastReport,
                      const DateTime& now) {
  return FreshnessOf(kind, lastReport, now,
                     IsStation(kind) ? kStationLateSeconds : kLoggerLateSeconds);
}

Freshness FreshnessOf(ReportKind kind, const std::optional<DateTime>& lastReport,
                      const DateTime& now, int64_t lateAfter) {
  if (!lastReport) return Freshness::kNoData;
  // Negative when the report's time lies ahead of now.
  const int64_t age = now.SecondSerial() - lastReport->SecondSerial();
  // A report from well ahead of the clock is a station clock gone wrong, not a fresh report: it
  // would otherwise stay on time long after the station fell silent.
  if (IsStation(kind)) {
    // With lateAfter 3600, an age of 3600 or of -3600 is on time, while 3601 or -3601 is late.
    return age > lateAfter || age < -lateAfter ? Freshness::kLate : Freshness::kOnTime;
  }
  // A logger has only the past side: a reading from any time ahead of now stays on time.
  return age > lateAfter ? Freshness::kLate : Freshness::kOnTime;
}

LoggerLevel LoggerLevelOf(std::optional<double> pressure, std::optional<double> limit,
                          const std::optional<DateTime>& readingTime, const DateTime& now) {
  if (!pressure || !limit ||
      FreshnessOf(ReportKind::kLogger, readingTime, now) != Freshness::kOnTime) {
    return LoggerLevel::kLate;
  }
  // A pressure equal to the limit counts as at the limit.
  return *pressure >= *limit ? LoggerLevel::kAtLimit : LoggerLevel::kBelowLimit;
}

}  // namespace grd
