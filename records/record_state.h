// A record's state, decided from its report time and values by one rule for every reader: the
// dashboard marks, the freshness walk (health, metrics, the live view) and the alarms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/date_time.h"

namespace grd {

enum class ReportKind { kBooster, kAlbBooster, kPlant, kLogger };
enum class Freshness { kOnTime, kLate, kNoData };

inline constexpr std::array<ReportKind, 4> kReportKinds{
    ReportKind::kBooster, ReportKind::kAlbBooster, ReportKind::kPlant, ReportKind::kLogger};
inline constexpr std::array<Freshness, 3> kFreshnessStates{Freshness::kOnTime, Freshness::kLate,
                                                           Freshness::kNoData};

// How old a report may be before it is late: a station's an hour, a logger's two days.
inline constexpr int64_t kStationLateSeconds = 3600;
inline constexpr int64_t kLoggerLateSeconds = 2 * 24 * 3600;

// "booster", "ALB booster", "plant", "logger".
std::string_view ReportKindName(ReportKind kind);
// "on time", "late", "no data".
std::string_view FreshnessName(Freshness state);

// Boosters, ALB boosters and plants; not loggers.
bool IsStation(ReportKind kind);

// The state of a report time against now: a station report from more than an hour before now, or
// more than an hour ahead of it (a station clock gone wrong), is late; a logger reading from more
// than two days before now is late. Exactly that old is not late.
Freshness FreshnessOf(ReportKind kind, const std::optional<DateTime>& lastReport,
                      const DateTime& now);
// The same rule with another limit than the kind's own: late when older than lateAfter seconds
// (and, for a station, when more than lateAfter ahead of now).
Freshness FreshnessOf(ReportKind kind, const std::optional<DateTime>& lastReport,
                      const DateTime& now, int64_t lateAfter);

// A logger's pressure against the limit of its reading's hour, as its mark shows it.
enum class LoggerLevel { kAtLimit, kBelowLimit, kLate };

// Late when the reading is late (FreshnessOf) or any of the three values is missing; below when
// pressure < limit.
LoggerLevel LoggerLevelOf(std::optional<double> pressure, std::optional<double> limit,
                          const std::optional<DateTime>& readingTime, const DateTime& now);

}  // namespace grd
