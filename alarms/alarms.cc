/*
 * Runs the alarms' evaluation and the operator actions under one mutex. Each cycle's observations
 * are folded per alarm id into entries that pair the kept record with its AlarmMachine. The
 * machine's steps become journal events, and every change waits in changed_ and pending_ until
 * SaveLocked writes them through the AlarmStore. Kept states are loaded once, lazily; until that
 * succeeds, Evaluate and the operator actions stop early. alarms_ owns the entries and is never
 * erased from, so index_ and loud_ can hold views of its keys, and Track after each state change
 * keeps loud_ to the alarms that are not quiet.
 */
#include "alarms/alarms.h"

#include <algorithm>
#include <exception>
#include <tuple>
#include <utility>

#include "platform/reporter.h"

namespace grd {
namespace {

// Load and write failures are reported under this one key, and it is cleared after each successful
// write.
constexpr char kReportKey[] = "alarms";

// The kinds whose alarms are about a record of the lists.
bool OfListRecord(std::string_view kind) {
  // Only alarms of these kinds are reset when their record drops out of a list that was read
  // whole, at the end of Evaluate.
  return kind == "station_late" || kind == "logger_late" || kind == "logger_low_pressure" ||
         kind == "battery_low";
}

}  // namespace

Alarms::Alarms(std::filesystem::path file, AlarmSettings settings, bool checkpoint,
               Reporter* reporter)
    : settings_(std::move(settings)), store_(std::move(file), checkpoint), reporter_(reporter) {}

Alarms::~Alarms() = default;

void Alarms::SetSettings(AlarmSettings settings) {
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
  // Rules and priorities are derived from settings, never kept, so each known alarm's are derived
  // again here; its kept state is untouched and nothing is marked to be written.
  for (auto& [id, entry] : alarms_) {
    entry.machine.SetRule(RuleOf(entry.kept.kind));
    entry.kept.priority = PriorityOf(entry.kept.kind);
  }
}

void Alarms::SetSink(AlarmSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

// Layers from weakest to strongest: AlarmRule's defaults, the known kind's latched and onDelay,
// then the settings' entries for the kind; offDelay comes from settings alone. E.g. a kind known
// with onDelay 300 and a setting of 60 gets 60.
AlarmRule Alarms::RuleOf(std::string_view kind) const {
  AlarmRule rule;
  const std::string name(kind);
  if (const AlarmKind* known = FindAlarmKind(kind)) {
    rule.latched = known->latched;
    rule.onDelay = known->onDelay;
  }
  if (auto it = settings_.latched.find(name); it != settings_.latched.end()) {
    rule.latched = it->second;
  }
  if (auto it = settings_.onDelay.find(name); it != settings_.onDelay.end()) {
    rule.onDelay = it->second;
  }
  if (auto it = settings_.offDelay.find(name); it != settings_.offDelay.end()) {
    rule.offDelay = it->second;
  }
  return rule;
}

AlarmPriority Alarms::PriorityOf(std::string_view kind) const {
  // A setting wins over the kind's own priority; an unknown kind with no setting is medium.
  if (auto it = settings_.priority.find(std::string(kind)); it != settings_.priority.end()) {
    return it->second;
  }
  const AlarmKind* known = FindAlarmKind(kind);
  return known ? known->priority : AlarmPriority::kMedium;
}

bool Alarms::OutOfService(std::string_view id, std::string_view name) const {
  // An exact match on either the full id or the record's name, so one entry can take every alarm
  // of a name out of service.
  return std::any_of(settings_.outOfService.begin(), settings_.outOfService.end(),
                     [&](const std::string& each) { return each == id || each == name; });
}

bool Alarms::Load() {
  std::lock_guard lock(mutex_);
  return LoadLocked();
}

bool Alarms::LoadLocked() {
  // loaded_ is set only after a whole successful read, so a failed read is tried again by the next
  // call that needs the states. Priorities come from the current settings, not the file.
  if (loaded_) return true;
  try {
    for (auto& [id, kept] : store_.Load()) {
      Entry entry{kept, AlarmMachine(RuleOf(kept.kind), kept.state)};
      entry.kept.priority = PriorityOf(kept.kind);
      Insert(id, std::move(entry));
    }
  } catch (const std::exception& e) {
    if (reporter_) {
      reporter_->Problem(kReportKey, std::string("alarms: kept states not read, nothing is "
                                                 "evaluated until they are: ") +
                                         e.what());
    }
    return false;
  }
  loaded_ = true;
  return true;
}

Alarms::Entry& Alarms::EntryFor(const AlarmObservation& o) {
  std::string id = o.Id();
  if (const auto found = index_.find(id); found != index_.end()) return *found->second;
  // An id not seen before gets a machine in its initial state. The id is copied to key first
  // because the entry, and its id, are moved into Insert.
  Entry entry{StoredAlarm{}, AlarmMachine(RuleOf(o.kind))};
  entry.kept.id = std::move(id);
  entry.kept.kind = std::string(o.kind);
  entry.kept.priority = PriorityOf(o.kind);
  const std::string key = entry.kept.id;
  return Insert(key, std::move(entry));
}

Alarms::Entry& Alarms::Insert(const std::string& id, Entry entry) {
  // std::map nodes never move, so index_ may point at the map's own key and value; on a
  // reassignment the existing index entry is still right and is left alone.
  auto [at, inserted] = alarms_.insert_or_assign(id, std::move(entry));
  if (inserted) index_.emplace(at->first, &at->second);
  Track(at->second);
  return at->second;
}

void Alarms::Track(Entry& entry) {
  // Comparing with entry.loud avoids searching loud_ on most calls. The entry must already be in
  // index_: the view put in loud_ is the map key found through it.
  const bool loud = !entry.machine.state().Quiet();
  if (loud == entry.loud) return;
  entry.loud = loud;
  const std::string_view key = index_.find(entry.kept.id)->first;
  if (loud) {
    loud_.insert(key);
  } else {
    loud_.erase(key);
  }
}

void Alarms::Emit(Entry& entry, const std::vector<AlarmStep>& steps, const DateTime& at,
                  const std::string& who, const std::string& note) {
  for (const AlarmStep& step : steps) {
    AlarmEvent event;
    event.id = entry.kept.id;
    event.kind = entry.kept.kind;
    event.source = entry.kept.source;
    event.priority = entry.kept.priority;
    event.transition = step.transition;
    event.at = at;
    event.value = entry.kept.value;
    event.message = entry.kept.message;
    event.who = who;
    event.note = note;
    // A step that is not annunciated (a shelved alarm's raise or clear) is journaled with note
    // "shelved" when none was given, and never reaches the sink, which runs under the lock. Each
    // event copies the kept value and message, so callers set those before emitting.
    if (!step.annunciated && event.note.empty()) event.note = "shelved";
    pending_.push_back(event);
    if (step.annunciated && sink_) sink_(event);
  }
}

void Alarms::Evaluate(const AlarmInputs& inputs) {
  std::lock_guard lock(mutex_);
  // Disabled or not loaded: nothing is observed or written, and evaluation_ and lastEntries_ stay
  // as they were.
  if (!settings_.enabled || !LoadLocked()) return;
  const DateTime& now = inputs.now;
  auto noteChange = [&](Entry& entry, const AlarmState& before) {
    // The sample alone moves every cycle: it is written with the next change, not for itself.
    if (!entry.machine.Shelved()) {
      entry.kept.shelveReason.clear();
      entry.kept.shelvedBy.clear();
    }
    AlarmState after = entry.machine.state();
    after.lastSample = before.lastSample;
    if (!(after == before)) changed_.insert(entry.kept.id);
    entry.kept.state = entry.machine.state();
    Track(entry);
  };

  // Each alarm's observation: several records of one name are one alarm, whose condition holds
  // when any of them has it.
  const std::vector<AlarmObservation> observed = ObserveAlarms(inputs, settings_);
  // An entry whose evaluation equals this counter was already observed in this pass, so a second
  // record of the same id is a duplicate.
  ++evaluation_;
  std::vector<Entry*> touched;
  touched.reserve(observed.size());
  for (size_t i = 0; i < observed.size(); ++i) {
    const AlarmObservation& o = observed[i];
    if (!settings_.outOfService.empty() && OutOfService(o.Id(), o.name)) {
      continue;  // one already known is reset below
    }
    // The inputs come in the same order every minute: the alarm of this place last time is
    // most often this one's, found without making its id.
    if (i >= lastEntries_.size()) lastEntries_.resize(observed.size(), nullptr);
    Entry*& last = lastEntries_[i];
    // HasId checks the cached entry without building the id; on a miss EntryFor builds it and may
    // create the alarm.
    if (last == nullptr || !o.HasId(last->kept.id)) last = &EntryFor(o);
    Entry& entry = *last;
    if (entry.evaluation != evaluation_) {
      entry.evaluation = evaluation_;
      entry.observation = i;
      touched.push_back(&entry);
      continue;
    }
    const AlarmObservation& taken = observed[entry.observation];
    // Among records of one id an active one beats one that is not, and one that holds beats one
    // that does not. E.g. records [neither, holds, active] end on the third: the second replaces
    // the first, the third the second.
    if ((o.active && !taken.active) || (o.holds && !taken.holds)) entry.observation = i;
  }
  // Their samples; the text made only for an alarm that moves (or was never described). The
  // transitions are emitted in the order of the alarms' ids, as every evaluation does.
  std::vector<std::pair<Entry*, std::vector<AlarmStep>>> moved;
  for (Entry* entry : touched) {
    const AlarmObservation& o = observed[entry->observation];
    const AlarmState before = entry->machine.state();
    // Holding only keeps an already active alarm up; it never raises one.
    const bool condition = o.active || (o.holds && entry->machine.Active());
    std::vector<AlarmStep> steps = entry->machine.Observe(condition, o.sample, now);
    // The text is built only when the machine moved or the source was never set. The source is
    // refreshed each time; value and message only on a transition, so they stay those of the last
    // one.
    if (!steps.empty() || entry->kept.source.empty()) {
      AlarmText text = DescribeAlarm(o, inputs, settings_);
      entry->kept.source = std::move(text.source);
      if (!steps.empty()) {
        entry->kept.value = std::move(text.value);
        entry->kept.message = std::move(text.message);
      }
    }
    if (!steps.empty()) moved.emplace_back(entry, std::move(steps));
    noteChange(*entry, before);
  }
  std::sort(moved.begin(), moved.end(),
            [](const auto& a, const auto& b) { return a.first->kept.id < b.first->kept.id; });
  for (const auto& [entry, steps] : moved) Emit(*entry, steps, now, {}, {});

  // Shelvings whose time ran out end. Alarms out of service, of a battery limit no longer set, or
  // of records gone from a list read whole go back to normal.
  std::optional<std::set<std::string>> present;  // "<record kind>/<name>", made when needed
  auto isPresent = [&](const std::string& thing) {
    if (!present) {
      present.emplace();
      for (const AlarmRecord& record : inputs.records) {
        present->insert(std::string(ReportKindName(record.kind)) + "/" + record.name);
      }
    }
    return present->count(thing) > 0;
  };
  // A quiet alarm has no shelving to end and nothing to reset: only the others are looked at, in
  // the order of their ids.
  const std::vector<std::string_view> loud(loud_.begin(), loud_.end());
  for (const std::string_view key : loud) {
    Entry& entry = *index_.at(key);
    const std::string& id = entry.kept.id;
    const AlarmState before = entry.machine.state();
    // Expire comes first, so an alarm whose shelving just ended can still be reset below in the
    // same pass.
    Emit(entry, entry.machine.Expire(now), now, {}, "shelving time ran out");
    // The name follows the second slash, searched from just past "<kind>/". E.g. for
    // "station_late/<record kind>/S1" the kind has 12 characters, the search starts at 13 and the
    // name is "S1"; with no such slash the whole id is the name.
    const size_t slash = id.find('/', entry.kept.kind.size() + 1);
    const std::string_view name =
        slash == std::string::npos ? std::string_view(id) : std::string_view(id).substr(slash + 1);
    if (!settings_.outOfService.empty() && OutOfService(id, name)) {
      Emit(entry, entry.machine.Reset(now), now, {}, "out of service");
    } else if (entry.kept.kind == "battery_low" && !settings_.batteryLow) {
      Emit(entry, entry.machine.Reset(now), now, {}, "battery alarm turned off");
    } else if (entry.machine.Active() && OfListRecord(entry.kept.kind)) {
      // The id without "<kind>/", in present's "<record kind>/<name>" form; min keeps substr in
      // range for an id no longer than its kind.
      const std::string thing = id.substr(std::min(id.size(), entry.kept.kind.size() + 1));
      for (ReportKind kind : kReportKinds) {
        const std::string prefix = std::string(ReportKindName(kind)) + "/";
        if (inputs.listsRead[static_cast<size_t>(kind)] && thing.rfind(prefix, 0) == 0 &&
            !isPresent(thing)) {
          Emit(entry, entry.machine.Reset(now), now, {}, "no longer in the list");
          break;
        }
      }
    }
    noteChange(entry, before);
  }
  SaveLocked();
}

void Alarms::SaveLocked() {
  // With nothing queued the store is not touched, so its file is not opened either.
  if (changed_.empty() && pending_.empty()) return;
  std::vector<StoredAlarm> changed;
  changed.reserve(changed_.size());
  for (const std::string& id : changed_) {
    const auto found = alarms_.find(id);
    if (found != alarms_.end()) changed.push_back(found->second.kept);
  }
  try {
    store_.Save(
        changed,
        [this] {
          std::vector<StoredAlarm> all;
          for (const auto& [id, entry] : alarms_) {
            if (!entry.kept.state.Quiet()) all.push_back(entry.kept);
          }
          return all;
        },
        pending_);
  } catch (const std::exception& e) {
    if (reporter_) {
      reporter_->Problem(kReportKey, std::string("alarms: states and journal not written, kept "
                                                 "for the next try: ") +
                                         e.what());
    }
    // changed_ and pending_ stay, so the next successful save writes them along with later
    // changes.
    return;
  }
  if (reporter_) reporter_->Clear(kReportKey);
  changed_.clear();
  pending_.clear();
}

int Alarms::Acknowledge(std::string_view idOrKind, const std::string& who, const std::string& note,
                        const DateTime& now) {
  std::lock_guard lock(mutex_);
  if (!LoadLocked()) return 0;
  int acknowledged = 0;
  auto acknowledge = [&](Entry& entry) {
    const std::vector<AlarmStep> steps = entry.machine.Acknowledge(now);
    if (steps.empty()) return;
    ++acknowledged;
    entry.kept.state = entry.machine.state();
    changed_.insert(entry.kept.id);
    Track(entry);
    Emit(entry, steps, now, who, note);
  };
  // A string naming a known kind is taken as a kind, so it is never looked up as an id. An alarm
  // whose machine gives no steps is not counted.
  if (FindAlarmKind(idOrKind)) {
    for (auto& [id, entry] : alarms_) {
      if (entry.kept.kind == idOrKind) acknowledge(entry);
    }
  } else if (auto found = alarms_.find(std::string(idOrKind)); found != alarms_.end()) {
    acknowledge(found->second);
  }
  // Runs even when nothing was acknowledged, so anything left pending by an earlier failure is
  // written now.
  SaveLocked();
  return acknowledged;
}

std::string Alarms::Shelve(const std::string& id, int64_t seconds, const std::string& reason,
                           const std::string& who, const DateTime& now) {
  std::lock_guard lock(mutex_);
  if (!LoadLocked()) return "the alarms' states could not be read";
  const auto found = alarms_.find(id);
  if (found == alarms_.end()) return "no alarm " + id;
  if (reason.empty()) return "a shelving needs a reason";
  // E.g. with shelveLimit 3600, 0 and 3601 are refused; 1 and 3600 are taken.
  if (seconds <= 0 || seconds > settings_.shelveLimit) {
    return "a shelving lasts from a second to " + std::to_string(settings_.shelveLimit) +
           " seconds";
  }
  Entry& entry = found->second;
  const std::vector<AlarmStep> steps = entry.machine.Shelve(now.AddSeconds(seconds), now);
  // No steps means the machine refused, and nothing is kept or journaled.
  if (steps.empty()) return "not shelved";
  entry.kept.state = entry.machine.state();
  // Kept beside the state until noteChange in Evaluate sees the machine no longer shelved.
  entry.kept.shelveReason = reason;
  entry.kept.shelvedBy = who;
  changed_.insert(id);
  Track(entry);
  Emit(entry, steps, now, who, reason);
  SaveLocked();
  return {};
}

std::string Alarms::Unshelve(const std::string& id, const std::string& who, const std::string& note,
                             const DateTime& now) {
  std::lock_guard lock(mutex_);
  if (!LoadLocked()) return "the alarms' states could not be read";
  const auto found = alarms_.find(id);
  if (found == alarms_.end()) return "no alarm " + id;
  Entry& entry = found->second;
  const std::vector<AlarmStep> steps = entry.machine.Unshelve(now);
  if (steps.empty()) return id + " is not shelved";
  entry.kept.state = entry.machine.state();
  entry.kept.shelveReason.clear();
  entry.kept.shelvedBy.clear();
  changed_.insert(id);
  Track(entry);
  Emit(entry, steps, now, who, note);
  SaveLocked();
  return {};
}

std::vector<AlarmView> Alarms::Listed() const {
  std::lock_guard lock(mutex_);
  std::vector<AlarmView> listed;
  for (const std::string_view id : loud_) {  // a quiet alarm is never listed
    const Entry& entry = *index_.at(id);
    const AlarmState& state = entry.machine.state();
    // loud_ also holds normal alarms counting towards a change; those are skipped unless shelved.
    if (state.phase == AlarmPhase::kNormal && !state.shelvedUntil) continue;
    const StoredAlarm& k = entry.kept;
    listed.push_back({k.id, k.kind, k.source, k.priority, state.phase, state.since, k.value,
                      k.message, state.shelvedUntil, k.shelveReason, k.shelvedBy});
  }
  // The larger priority value first, then the earlier since; stable_sort leaves ties in loud_'s
  // order of ids.
  std::stable_sort(listed.begin(), listed.end(), [](const AlarmView& a, const AlarmView& b) {
    return std::tuple(static_cast<int>(b.priority), a.since) <
           std::tuple(static_cast<int>(a.priority), b.since);
  });
  return listed;
}

std::vector<AlarmEvent> Alarms::Journal(const DateTime& from, const DateTime& to) {
  std::lock_guard lock(mutex_);
  // The file is read under the lock, so an evaluation waits for it.
  return store_.Journal(from, to);
}

void Alarms::JournalOutside(const AlarmEvent& event) {
  std::lock_guard lock(mutex_);
  // Goes to neither a machine nor the sink; on a failed write it stays in pending_ for the next
  // save.
  pending_.push_back(event);
  SaveLocked();
}

}  // namespace grd
