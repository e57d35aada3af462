/*
 * Implements AlarmMachine's phase changes over AlarmState. Observe counts distinct samples against
 * the current phase and raises or clears once a delay is met. Acknowledge, Shelve, Unshelve,
 * Expire and Reset change the state directly. Each returns the transitions it made, and the caller
 * journals them or annunciates them.
 */
#include "alarms/alarm_machine.h"

#include <algorithm>

namespace grd {

std::string_view AlarmPhaseName(AlarmPhase phase) {
  switch (phase) {
    case AlarmPhase::kNormal:
      return "normal";
    case AlarmPhase::kActiveUnacked:
      return "active unacknowledged";
    case AlarmPhase::kActiveAcked:
      return "active acknowledged";
    case AlarmPhase::kClearedUnacked:
      return "cleared unacknowledged";
  }
  return "normal";
}

std::optional<AlarmPhase> AlarmPhaseFromName(std::string_view name) {
  for (AlarmPhase phase : {AlarmPhase::kNormal, AlarmPhase::kActiveUnacked,
                           AlarmPhase::kActiveAcked, AlarmPhase::kClearedUnacked}) {
    if (AlarmPhaseName(phase) == name) return phase;
  }
  return std::nullopt;
}

// Resets count because the count is always measured against the phase just entered.
void AlarmMachine::Enter(AlarmPhase phase, const DateTime& now) {
  state_.phase = phase;
  state_.since = now;
  state_.count = 0;
}

std::vector<AlarmStep> AlarmMachine::Observe(bool conditionActive, const DateTime& sample,
                                             const DateTime& now) {
  // A sample time seen before changes nothing, not even the count.
  if (state_.lastSample == sample) return {};
  state_.lastSample = sample;
  // kClearedUnacked is not Active, so a condition that comes back there counts toward a new raise.
  if (conditionActive == Active()) {
    state_.count = 0;
    return {};
  }
  ++state_.count;
  const bool annunciated = !Shelved();
  if (conditionActive) {
    // Delays of 0 or less act as 1; with onDelay 2 the first sample only counts and the second
    // raises.
    if (state_.count < std::max(rule_.onDelay, 1)) return {};
    Enter(AlarmPhase::kActiveUnacked, now);
    return {{AlarmTransition::kRaised, annunciated}};
  }
  if (state_.count < std::max(rule_.offDelay, 1)) return {};
  // Latching keeps only an unacknowledged alarm listed; an acknowledged one goes straight to
  // normal.
  const bool stays = state_.phase == AlarmPhase::kActiveUnacked && rule_.latched;
  Enter(stays ? AlarmPhase::kClearedUnacked : AlarmPhase::kNormal, now);
  return {{AlarmTransition::kCleared, annunciated}};
}

std::vector<AlarmStep> AlarmMachine::Acknowledge(const DateTime& now) {
  if (state_.phase == AlarmPhase::kActiveUnacked) {
    // The phase is set without Enter, so since and count carry over from the raise.
    state_.phase = AlarmPhase::kActiveAcked;  // still active since it was raised
  } else if (state_.phase == AlarmPhase::kClearedUnacked) {
    Enter(AlarmPhase::kNormal, now);
  } else {
    return {};
  }
  return {{AlarmTransition::kAcknowledged}};
}

std::vector<AlarmStep> AlarmMachine::Shelve(const DateTime& until, const DateTime& now) {
  // An until equal to now is refused.
  if (!(now < until)) return {};
  state_.shelvedUntil = until;
  return {{AlarmTransition::kShelved}};
}

std::vector<AlarmStep> AlarmMachine::Unshelve(const DateTime&) {
  if (!Shelved()) return {};
  state_.shelvedUntil.reset();
  std::vector<AlarmStep> steps{{AlarmTransition::kUnshelved}};
  // What came up while shelved and is still there is said now.
  if (state_.phase == AlarmPhase::kActiveUnacked) steps.push_back({AlarmTransition::kRaised});
  return steps;
}

std::vector<AlarmStep> AlarmMachine::Expire(const DateTime& now) {
  // Expires once now reaches until (now >= until).
  if (!Shelved() || now < *state_.shelvedUntil) return {};
  return Unshelve(now);
}

std::vector<AlarmStep> AlarmMachine::Reset(const DateTime& now) {
  if (state_.Quiet()) return {};
  const bool wasActive = Active();
  const bool annunciated = !Shelved();
  // lastSample survives the reset so the same sample is not counted again afterwards.
  const std::optional<DateTime> sample = state_.lastSample;
  state_ = AlarmState{};
  state_.since = now;
  state_.lastSample = sample;
  if (!wasActive) return {};
  return {{AlarmTransition::kCleared, annunciated}};
}

}  // namespace grd
