// The life of one alarm, as a pure state machine: the caller passes the clock in.
//
//   phase             condition raised (on-delay met)  condition gone (off-delay met)   acknowledge
//   normal            -> active unack.   "raised"      -                                -
//   active unack.     -                                -> normal, "cleared"             -> active
//   ack.
//                                                      (latched: -> cleared unack.)
//   active ack.       -                                -> normal, "cleared"             -
//   cleared unack.    -> active unack.   "raised"      -                                -> normal
//
// The delays count samples: each sample (a reading's time, or the cycle's) counts once however
// often it is seen, so a logger's one low reading seen by many cycles is one sample. A condition
// that cannot be told (a late logger's pressure) is no sample at all.
//
// Shelving is beside the phase: a shelved alarm still follows its condition, and its raises and
// clears are journaled but not annunciated; when the shelving ends (its time runs out, or an
// operator ends it) an alarm still active and unacknowledged is raised again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/alarm_event.h"
#include "platform/date_time.h"

namespace grd {

enum class AlarmPhase { kNormal, kActiveUnacked, kActiveAcked, kClearedUnacked };

// "normal", "active unacknowledged", "active acknowledged", "cleared unacknowledged".
std::string_view AlarmPhaseName(AlarmPhase phase);
std::optional<AlarmPhase> AlarmPhaseFromName(std::string_view name);

struct AlarmRule {
  bool latched = false;
  int onDelay = 1;   // samples with the condition before a raise
  int offDelay = 1;  // samples without it before a clear

  bool operator==(const AlarmRule&) const = default;
};

struct AlarmState {
  AlarmPhase phase = AlarmPhase::kNormal;
  DateTime since;  // when the phase began
  // Samples in a row against the phase: with the condition while it is not active, without it
  // while it is.
  int count = 0;
  std::optional<DateTime> lastSample;
  std::optional<DateTime> shelvedUntil;  // shelved while set

  bool operator==(const AlarmState&) const = default;
  // Nothing to remember: normal, nothing counted, not shelved.
  bool Quiet() const { return phase == AlarmPhase::kNormal && count == 0 && !shelvedUntil; }
};

// A transition the machine made; annunciated is false for those made while shelved (journaled,
// handed to no one).
struct AlarmStep {
  AlarmTransition transition;
  bool annunciated = true;

  bool operator==(const AlarmStep&) const = default;
};

class AlarmMachine {
 public:
  explicit AlarmMachine(AlarmRule rule = {}, AlarmState state = {})
      : rule_(rule), state_(std::move(state)) {}

  // One sample of the condition, taken at `sample`; a sample already taken counts no more.
  std::vector<AlarmStep> Observe(bool conditionActive, const DateTime& sample, const DateTime& now);
  // Nothing when there is nothing to acknowledge (normal, or already acknowledged).
  std::vector<AlarmStep> Acknowledge(const DateTime& now);
  // Shelves until `until` (again when already shelved); nothing when `until` is not after now.
  std::vector<AlarmStep> Shelve(const DateTime& until, const DateTime& now);
  std::vector<AlarmStep> Unshelve(const DateTime& now);
  // Ends a shelving whose time has come.
  std::vector<AlarmStep> Expire(const DateTime& now);
  // Back to normal, nothing counted, not shelved (taken out of service); "cleared" when active.
  std::vector<AlarmStep> Reset(const DateTime& now);

  bool Active() const {
    return state_.phase == AlarmPhase::kActiveUnacked || state_.phase == AlarmPhase::kActiveAcked;
  }
  bool Shelved() const { return state_.shelvedUntil.has_value(); }
  const AlarmState& state() const { return state_; }
  const AlarmRule& rule() const { return rule_; }
  void SetRule(const AlarmRule& rule) { rule_ = rule; }

 private:
  void Enter(AlarmPhase phase, const DateTime& now);

  AlarmRule rule_;
  AlarmState state_;
};

}  // namespace grd
