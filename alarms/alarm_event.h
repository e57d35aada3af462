// What the alarms tell the world: one transition of one alarm. The alarm layer makes these; the
// journal keeps every one, and the notification channels send those of the priorities they take.
// Header only, so the notification library below the alarms' own can use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/date_time.h"

namespace grd {

enum class AlarmPriority { kLow, kMedium, kHigh, kUrgent };

// "low", "medium", "high", "urgent".
constexpr std::string_view AlarmPriorityName(AlarmPriority priority) {
  switch (priority) {
    case AlarmPriority::kLow:
      return "low";
    case AlarmPriority::kMedium:
      return "medium";
    case AlarmPriority::kHigh:
      return "high";
    case AlarmPriority::kUrgent:
      return "urgent";
  }
  return "medium";
}

constexpr std::optional<AlarmPriority> AlarmPriorityFromName(std::string_view name) {
  for (AlarmPriority priority : {AlarmPriority::kLow, AlarmPriority::kMedium, AlarmPriority::kHigh,
                                 AlarmPriority::kUrgent}) {
    if (AlarmPriorityName(priority) == name) return priority;
  }
  return std::nullopt;
}

// The transitions of an alarm's life, as the journal names them.
enum class AlarmTransition {
  kRaised,              // normal -> active, unacknowledged
  kCleared,             // the condition went away
  kAcknowledged,        // an operator acknowledged it
  kShelved,             // an operator shelved it for a while, with a reason
  kUnshelved,           // the shelving ended (its time ran out, or an operator ended it)
  kNotified,            // a channel sent a message about it
  kNotificationFailed,  // a channel could not send (retried later)
};

// "raised", "cleared", "acknowledged", "shelved", "unshelved", "notified", "notification failed".
constexpr std::string_view AlarmTransitionName(AlarmTransition transition) {
  switch (transition) {
    case AlarmTransition::kRaised:
      return "raised";
    case AlarmTransition::kCleared:
      return "cleared";
    case AlarmTransition::kAcknowledged:
      return "acknowledged";
    case AlarmTransition::kShelved:
      return "shelved";
    case AlarmTransition::kUnshelved:
      return "unshelved";
    case AlarmTransition::kNotified:
      return "notified";
    case AlarmTransition::kNotificationFailed:
      return "notification failed";
  }
  return "raised";
}

struct AlarmEvent {
  std::string id;      // stable over restarts: "<kind>/<record kind>/<record name>", e.g.
                       // "station_late/booster/Jl. Merdeka"
  std::string kind;    // the condition: "station_late", "logger_low_pressure", ...
  std::string source;  // what it is about, as an operator names it: "booster Jl. Merdeka"
  AlarmPriority priority = AlarmPriority::kMedium;
  AlarmTransition transition = AlarmTransition::kRaised;
  DateTime at;          // the hub's clock (site local time)
  std::string value;    // the value that raised or cleared it, as text ("" when none)
  std::string message;  // one line for a person: "booster Jl. Merdeka not reporting since 10:05"
  std::string who;      // who acted (acknowledged, shelved): a local user name; "" for the hub
  std::string note;     // the operator's note or the shelving reason; a channel's error text
};

}  // namespace grd
