// The hub's alarms: after each minute cycle the conditions drawn from what the hub knows
// (alarm_conditions.h) move each alarm through its life (alarm_machine.h); every transition is
// journaled and handed to the sink (the notification channels), except the raises and clears of
// a shelved alarm, which are only journaled. Operators acknowledge and shelve alarms; their
// actions are journaled too. States and journal are kept in the history file (alarm_store.h),
// and the states are loaded before the first evaluation, so a restart raises nothing again.
//
// Never throws from Evaluate: a file that cannot be written is reported once through the
// reporter (key "alarms") and the states in memory go on; while the kept states could not be
// loaded, nothing is evaluated (else every alarm already raised would be raised again).
// Any thread: one lock guards everything.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "alarms/alarm_conditions.h"
#include "alarms/alarm_event.h"
#include "alarms/alarm_machine.h"
#include "alarms/alarm_settings.h"
#include "alarms/alarm_store.h"

namespace grd {

class Reporter;

using AlarmSink = std::function<void(const AlarmEvent&)>;

// An alarm as the list of alarms shows it.
struct AlarmView {
  std::string id;
  std::string kind;
  std::string source;
  AlarmPriority priority = AlarmPriority::kMedium;
  AlarmPhase phase = AlarmPhase::kNormal;
  DateTime since;
  std::string value;
  std::string message;
  std::optional<DateTime> shelvedUntil;
  std::string shelveReason;
  std::string shelvedBy;
};

class Alarms {
 public:
  // file: the history file's host path. checkpoint: whether the alarms' connection makes the
  // file's checkpoints (when the history keeps no connection to it). reporter may be null.
  Alarms(std::filesystem::path file, AlarmSettings settings, bool checkpoint,
         Reporter* reporter = nullptr);
  ~Alarms();
  Alarms(const Alarms&) = delete;
  Alarms& operator=(const Alarms&) = delete;

  // Applies from the next evaluation (rules and priorities of alarms already known too).
  void SetSettings(AlarmSettings settings);
  // Takes every transition from now on; none by default. Called with the lock held: it must not
  // call back into the alarms.
  void SetSink(AlarmSink sink);

  // Loads the kept states; true when they are loaded (now or before). Evaluate loads them first.
  bool Load();
  // One evaluation after a minute cycle: every condition of the inputs, shelvings whose time ran
  // out, alarms out of service; the transitions journaled in one transaction.
  void Evaluate(const AlarmInputs& inputs);

  // Operator actions, each journaled. Acknowledge takes an alarm's id or a kind's name (every
  // alarm of that kind); it returns how many alarms it acknowledged.
  int Acknowledge(std::string_view idOrKind, const std::string& who, const std::string& note,
                  const DateTime& now);
  // Shelves a known alarm for `seconds` (at most the settings' limit) with a reason; "" when
  // done, else why not.
  std::string Shelve(const std::string& id, int64_t seconds, const std::string& reason,
                     const std::string& who, const DateTime& now);
  // "" when done, else why not.
  std::string Unshelve(const std::string& id, const std::string& who, const std::string& note,
                       const DateTime& now);

  // Active, cleared-unacknowledged and shelved alarms, highest priority first, then oldest.
  std::vector<AlarmView> Listed() const;
  // The journal between two times, both included (HubError when the file cannot be read).
  std::vector<AlarmEvent> Journal(const DateTime& from, const DateTime& to);
  // Journals an event that happened outside the alarms (a channel sent or could not send a
  // message about an alarm): written at once, or with the next write when the file cannot be
  // written now. Neither changes a state nor goes to the sink.
  void JournalOutside(const AlarmEvent& event);

 private:
  struct Entry {
    StoredAlarm kept;
    AlarmMachine machine;
    uint64_t evaluation = 0;  // the last evaluation that observed it
    size_t observation = 0;   // its observation in that evaluation
    bool loud = false;        // in loud_
  };
  Entry& EntryFor(const AlarmObservation& o);
  Entry& Insert(const std::string& id, Entry entry);
  // Keeps loud_ true to the entry's state; after every change of a state.
  void Track(Entry& entry);
  AlarmRule RuleOf(std::string_view kind) const;
  AlarmPriority PriorityOf(std::string_view kind) const;
  bool OutOfService(std::string_view id, std::string_view name) const;
  // Turns the machine's steps into events, journaled (pending) and, when annunciated, sunk.
  void Emit(Entry& entry, const std::vector<AlarmStep>& steps, const DateTime& at,
            const std::string& who, const std::string& note);
  bool LoadLocked();
  // Writes the pending changes; a failure is reported and they stay pending.
  void SaveLocked();

  mutable std::mutex mutex_;
  AlarmSettings settings_;
  AlarmStore store_;
  Reporter* reporter_;
  AlarmSink sink_;
  bool loaded_ = false;
  std::map<std::string, Entry> alarms_;                 // never erased from
  std::unordered_map<std::string_view, Entry*> index_;  // by id, into alarms_
  std::set<std::string_view> loud_;  // ids (into alarms_) of the alarms that are not quiet
  std::vector<Entry*> lastEntries_;  // by observation, the last evaluation's
  uint64_t evaluation_ = 0;
  std::set<std::string> changed_;  // ids whose states are to be written
  std::vector<AlarmEvent> pending_;
};

}  // namespace grd
