// The life of one alarm as tables of (phase, event) -> (phase, transitions).
#include "alarms/alarm_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace grd {
namespace {

using P = AlarmPhase;
using T = AlarmTransition;

// Every call gets kNow as its clock; Sample(m) stamps a reading at 10:m:00 the same day, so
// Sample(1) falls 55 seconds after kNow.
const DateTime kNow{2024, 3, 1, 10, 0, 5};
DateTime Sample(int minute) { return {2024, 3, 1, 10, minute, 0}; }

enum class Event { kConditionOn, kConditionOff, kAcknowledge, kShelve, kUnshelve };

// Each event becomes one machine call; kShelve asks for an hour from kNow. The return after the
// switch only covers values outside the enum.
std::vector<AlarmStep> Apply(AlarmMachine& m, Event event, int sample) {
  switch (event) {
    case Event::kConditionOn:
      return m.Observe(true, Sample(sample), kNow);
    case Event::kConditionOff:
      return m.Observe(false, Sample(sample), kNow);
    case Event::kAcknowledge:
      return m.Acknowledge(kNow);
    case Event::kShelve:
      return m.Shelve(kNow.AddSeconds(3600), kNow);
    case Event::kUnshelve:
      return m.Unshelve(kNow);
  }
  return {};
}

// Joins transition names with commas and marks unannounced steps: a silent raise then an
// acknowledge reads "raised(silent),acknowledged"; no steps give the empty text.
std::string Text(const std::vector<AlarmStep>& steps) {
  std::string text;
  for (const AlarmStep& s : steps) {
    text += (text.empty() ? "" : ",") + std::string(AlarmTransitionName(s.transition));
    if (!s.annunciated) text += "(silent)";
  }
  return text;
}

// Each row starts a machine in one phase and applies one event, checking the steps emitted and the
// phase reached.
TEST(AlarmMachineTest, OneEventFromEachPhase) {
  struct Case {
    P from;
    bool latched;
    bool shelved;
    Event event;
    P to;
    std::string steps;
  };
  const Case cases[] = {
      {P::kNormal, false, false, Event::kConditionOn, P::kActiveUnacked, "raised"},
      {P::kNormal, false, false, Event::kConditionOff, P::kNormal, ""},
      {P::kNormal, false, false, Event::kAcknowledge, P::kNormal, ""},
      {P::kActiveUnacked, false, false, Event::kConditionOn, P::kActiveUnacked, ""},
      {P::kActiveUnacked, false, false, Event::kConditionOff, P::kNormal, "cleared"},
      {P::kActiveUnacked, true, false, Event::kConditionOff, P::kClearedUnacked, "cleared"},
      {P::kActiveUnacked, true, false, Event::kAcknowledge, P::kActiveAcked, "acknowledged"},
      {P::kActiveAcked, true, false, Event::kConditionOff, P::kNormal, "cleared"},
      {P::kActiveAcked, false, false, Event::kAcknowledge, P::kActiveAcked, ""},
      {P::kClearedUnacked, true, false, Event::kAcknowledge, P::kNormal, "acknowledged"},
      {P::kClearedUnacked, true, false, Event::kConditionOn, P::kActiveUnacked, "raised"},
      {P::kClearedUnacked, true, false, Event::kConditionOff, P::kClearedUnacked, ""},
      // Shelved: raises and clears are journaled, not annunciated; operators' actions are.
      {P::kNormal, false, true, Event::kConditionOn, P::kActiveUnacked, "raised(silent)"},
      {P::kActiveAcked, false, true, Event::kConditionOff, P::kNormal, "cleared(silent)"},
      {P::kActiveUnacked, false, true, Event::kAcknowledge, P::kActiveAcked, "acknowledged"},
      {P::kNormal, false, false, Event::kShelve, P::kNormal, "shelved"},
      {P::kNormal, false, false, Event::kUnshelve, P::kNormal, ""},
      {P::kNormal, false, true, Event::kUnshelve, P::kNormal, "unshelved"},
      // An alarm still unacknowledged when its shelving ends is said again.
      {P::kActiveUnacked, false, true, Event::kUnshelve, P::kActiveUnacked, "unshelved,raised"},
      {P::kActiveAcked, false, true, Event::kUnshelve, P::kActiveAcked, "unshelved"},
  };
  for (const Case& c : cases) {
    AlarmState state;
    state.phase = c.from;
    // A shelved row's shelving ends 600 seconds after kNow, so it is still running when the event
    // comes.
    if (c.shelved) state.shelvedUntil = kNow.AddSeconds(600);
    // As the delay test shows, the last two numbers are the on and off delays; with 1 and 1, one
    // sample raises or clears.
    AlarmMachine m({c.latched, 1, 1}, state);
    // The label names the event by its enumerator index, kConditionOn being 0 and kUnshelve 4.
    const std::string what = std::string(AlarmPhaseName(c.from)) + " event " +
                             std::to_string(static_cast<int>(c.event)) +
                             (c.latched ? " latched" : "") + (c.shelved ? " shelved" : "");
    // Every row uses sample minute 1, a single fresh sample.
    EXPECT_EQ(Text(Apply(m, c.event, 1)), c.steps) << what;
    EXPECT_EQ(m.state().phase, c.to) << what;
  }
}

// Sequences of samples with delays: each row is the samples in order (their minute, and whether
// the condition holds), the transitions they emit, the phase at the end.
TEST(AlarmMachineTest, DelaysCountSamplesNotLooks) {
  struct Case {
    int onDelay;
    int offDelay;
    std::vector<std::pair<int, bool>> samples;
    std::string steps;
    P end;
  };
  const Case cases[] = {
      // One low reading seen by many cycles is one sample: no raise with an on-delay of 2.
      {2, 1, {{1, true}, {1, true}, {1, true}}, "", P::kNormal},
      {2, 1, {{1, true}, {2, true}}, "raised", P::kActiveUnacked},
      // A sample without the condition starts the count again.
      {2, 1, {{1, true}, {2, false}, {3, true}}, "", P::kNormal},
      {2, 1, {{1, true}, {2, false}, {3, true}, {4, true}}, "raised", P::kActiveUnacked},
      // Off-delay: a clear takes that many samples without the condition.
      {1, 3, {{1, true}, {2, false}, {3, false}}, "raised", P::kActiveUnacked},
      {1, 3, {{1, true}, {2, false}, {3, false}, {4, false}}, "raised,cleared", P::kNormal},
      {1,
       3,
       {{1, true}, {2, false}, {3, true}, {4, false}, {5, false}},
       "raised",
       P::kActiveUnacked},
      // Chattering within the delays raises once.
      {1,
       2,
       {{1, true}, {2, false}, {3, true}, {4, false}, {5, true}},
       "raised",
       P::kActiveUnacked},
  };
  // A fresh unlatched machine per row; in the fourth row the false at minute 2 restarts the count,
  // and minutes 3 and 4 give the two samples the on-delay needs.
  for (const Case& c : cases) {
    AlarmMachine m({false, c.onDelay, c.offDelay});
    std::string steps;
    for (const auto& [minute, on] : c.samples) {
      // Each Observe's steps are appended with commas, so a row's expectation is the whole
      // sequence as one text.
      const std::string more = Text(m.Observe(on, Sample(minute), kNow));
      if (!more.empty()) steps += (steps.empty() ? "" : ",") + more;
    }
    EXPECT_EQ(steps, c.steps) << "on " << c.onDelay << " off " << c.offDelay;
    EXPECT_EQ(m.state().phase, c.end) << "on " << c.onDelay << " off " << c.offDelay;
  }
}

// A shelving that ends at now itself gives no steps; it ends on its own second: Expire at 59
// seconds keeps it, at 60 it ends.
TEST(AlarmMachineTest, ShelvingIsBoundedByItsTime) {
  AlarmMachine m;
  EXPECT_TRUE(m.Shelve(kNow, kNow).empty());  // no time at all
  EXPECT_EQ(Text(m.Shelve(kNow.AddSeconds(60), kNow)), "shelved");
  EXPECT_TRUE(m.Expire(kNow.AddSeconds(59)).empty());
  EXPECT_TRUE(m.Shelved());
  // Raised while shelved, so silent; still unacknowledged at expiry, it is announced again after
  // the unshelve.
  EXPECT_EQ(Text(m.Observe(true, Sample(1), kNow)), "raised(silent)");
  EXPECT_EQ(Text(m.Expire(kNow.AddSeconds(60))), "unshelved,raised");
  EXPECT_FALSE(m.Shelved());
}

// Reset on a quiet machine emits nothing; after one true sample the default machine is active, and
// Reset brings it back to quiet with a single clear.
TEST(AlarmMachineTest, ResetClearsAnActiveAlarmOnly) {
  AlarmMachine m;
  EXPECT_TRUE(m.Reset(kNow).empty());
  m.Observe(true, Sample(1), kNow);
  EXPECT_EQ(Text(m.Reset(kNow)), "cleared");
  EXPECT_TRUE(m.state().Quiet());
}

// Each of the four phases must read back from its own name; "active" is no phase name.
TEST(AlarmMachineTest, PhaseNamesReadBack) {
  for (P p : {P::kNormal, P::kActiveUnacked, P::kActiveAcked, P::kClearedUnacked}) {
    EXPECT_EQ(AlarmPhaseFromName(AlarmPhaseName(p)), p);
  }
  EXPECT_EQ(AlarmPhaseFromName("active"), std::nullopt);
}

}  // namespace
}  // namespace grd
