/*
 * Converts alarm priorities and transitions to the names the journal and settings store, and
 * priority names back to priorities.
 */
#include "alarms/alarm_event.h"

namespace grd {

std::string_view AlarmPriorityName(AlarmPriority priority) {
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
  // Reached only for a value outside the enum, such as one cast from an integer; it reads as
  // "medium".
  return "medium";
}

// Tries the four priorities in turn with an exact, case-sensitive match, so "High" gives nothing.
std::optional<AlarmPriority> AlarmPriorityFromName(std::string_view name) {
  for (AlarmPriority priority : {AlarmPriority::kLow, AlarmPriority::kMedium, AlarmPriority::kHigh,
                                 AlarmPriority::kUrgent}) {
    if (AlarmPriorityName(priority) == name) return priority;
  }
  return std::nullopt;
}

std::string_view AlarmTransitionName(AlarmTransition transition) {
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
  // The same fallback for an out-of-range transition: it reads as "raised".
  return "raised";
}

}  // namespace grd
