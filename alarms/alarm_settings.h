// The alarms' site settings ([alarms] in the site file) and the kinds of alarm with their
// defaults.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/alarm_event.h"
#include "records/record_state.h"

namespace grd {

// A kind of alarm, the condition it watches, and its defaults.
struct AlarmKind {
  std::string_view name;
  AlarmPriority priority;
  bool latched;  // a cleared alarm stays listed until acknowledged
  int onDelay;   // samples the condition must hold before the alarm is raised
};

inline constexpr std::array<AlarmKind, 10> kAlarmKinds{{
    {"station_late", AlarmPriority::kHigh, true, 1},         // a station not reporting
    {"logger_low_pressure", AlarmPriority::kHigh, true, 2},  // below its hour's limit
    {"logger_late", AlarmPriority::kMedium, false, 1},       // a logger not reporting
    {"battery_low", AlarmPriority::kLow, false, 1},          // a logger's battery
    {"plant_feed_late", AlarmPriority::kMedium, false, 1},   // a plant's status file late
    {"plant_feed_expired", AlarmPriority::kHigh, false, 1},  // ... or expired
    {"task_abandoned", AlarmPriority::kMedium, false, 1},    // a task of the hub's cycle failed
    {"cycle_skipped", AlarmPriority::kMedium, false, 1},     // the last cycle still ran
    {"history_unsent", AlarmPriority::kMedium, false, 1},    // readings not sent to the server
    {"free_space_low", AlarmPriority::kHigh, false, 1},      // the working or data folder's disk
}};

const AlarmKind* FindAlarmKind(std::string_view name);

struct AlarmSettings {
  // Off until a site turns them on: alarms that no channel, command or page shows yet would only
  // cost the cycle.
  bool enabled = false;
  int64_t stationLate = kStationLateSeconds;  // seconds
  int64_t loggerLate = kLoggerLateSeconds;
  std::optional<double> batteryLow;  // none: no battery alarms
  // Over station_late and logger_late: by a record kind's name ("booster", "alb_booster",
  // "plant", "logger") or by a record's name, the name first.
  std::map<std::string, int64_t> lateAfter;
  // Analog limits clear only this far on the right side of the limit ("logger_low_pressure":
  // bar above the hour's limit; "battery_low": volts above battery_low). None: at the limit.
  std::map<std::string, double> deadband;
  int64_t historyUnsent = 3600;  // seconds the oldest unsent reading may wait
  int64_t freeSpaceMb = 1024;    // below this many MiB free on the working or data folder; 0: off
  bool sound = false;            // the live view may sound new high and urgent alarms
  int64_t shelveLimit = 24 * 3600;  // the longest an alarm may be shelved
  // Alarm ids ("station_late/booster/Jl. Merdeka") or record names ("Jl. Merdeka") whose alarms
  // are out of service: not evaluated, never raised.
  std::vector<std::string> outOfService;
  // By kind name, over the kind's defaults; off-delays (samples the condition must be gone before
  // the alarm clears) default to 1.
  std::map<std::string, AlarmPriority> priority;
  std::map<std::string, bool> latched;
  std::map<std::string, int> onDelay;
  std::map<std::string, int> offDelay;

  bool operator==(const AlarmSettings&) const = default;
};

// A duration as the site file and the operator write it: a whole number with its unit, "30s",
// "90m", "1h", "2d"; nothing for anything else, zero or a negative number.
std::optional<int64_t> ParseAlarmDuration(std::string_view text);

}  // namespace grd
