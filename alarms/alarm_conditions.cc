/*
 * Turns the hub's view after a minute cycle into alarm observations, and later into the text for
 * one of them. Four generators (records, feeds, tasks, hub) build Condition values and pass each
 * to a callback. ObserveAlarms keeps only the flags, the sample time and where the condition came
 * from, with no text. DescribeAlarm later reruns the one generator named by that origin and calls
 * the matching condition's text lambda, so messages are built only for the alarms that are
 * described. Both passes must get the same inputs and settings, because an observation is found
 * again by its position and kind.
 */
#include "alarms/alarm_conditions.h"

#include <cctype>

#include "platform/patterns.h"

namespace grd {
namespace {

std::string TimeText(const DateTime& time) { return time.ToIsoText(); }

// A kind with no deadband entry gets 0, so its band shrinks to the limit itself.
double Deadband(const AlarmSettings& settings, const char* kind) {
  const auto found = settings.deadband.find(kind);
  return found == settings.deadband.end() ? 0.0 : found->second;
}

// One condition of one input: `text` makes its value and message (without the source) and is
// called only when the text is wanted.
template <typename Text>
struct Condition {
  std::string_view kind;
  std::string_view thing;
  std::string_view name;
  bool active;
  // Set by Make: true whenever the condition is active, and also when a value sits inside the
  // deadband beside its limit.
  bool holds;
  DateTime sample;
  Text text;
};

template <typename Text>
Condition<Text> Make(std::string_view kind, std::string_view thing, std::string_view name,
                     bool active, const DateTime& sample, Text text, bool holds = false) {
  // holds is ORed with active, so a caller that passes only its band flag still gets holds true
  // for an active condition.
  return {kind, thing, name, active, holds || active, sample, std::move(text)};
}

// The conditions of one record, each handed to `each` (a template, so the text lambdas are never
// made into functions that allocate).
template <typename Each>
void RecordConditions(const AlarmRecord& record, const AlarmSettings& settings, const DateTime& now,
                      Each&& each) {
  const std::string_view thing = ReportKindName(record.kind);
  const bool station = IsStation(record.kind);
  // The late threshold comes from LateAfter, so a per-name or per-kind late_after entry changes
  // freshness here.
  const Freshness freshness =
      FreshnessOf(record.kind, record.lastReport, now, LateAfter(record, settings));
  // Every record gives a late condition, even when on time, so the alarm sees the samples that
  // clear it; stations have no others.
  each(Make(station ? "station_late" : "logger_late", thing, record.name,
            freshness != Freshness::kOnTime, now, [&record, freshness] {
              // With no report at all the value text is empty and the message says there is no
              // data.
              const std::string last = record.lastReport ? TimeText(*record.lastReport) : "";
              std::string message = freshness == Freshness::kOnTime ? "reporting"
                                    : record.lastReport             ? "not reporting since " + last
                                                                    : "not reporting: no data";
              return std::pair(last, std::move(message));
            }));
  if (station) return;

  // The page's rule: a late reading, or one without its values, tells nothing of the pressure.
  const LoggerLevel level = LoggerLevelOf(record.pressure, record.limit, record.lastReport, now);
  if (level != LoggerLevel::kLate) {
    const bool low = level == LoggerLevel::kBelowLimit;
    // With limit 2.0 and a deadband of 0.3, a reading of 2.2 is not low but still in band, so an
    // active alarm holds; 2.3 or more lets it clear.
    const bool inBand =
        *record.pressure < *record.limit + Deadband(settings, "logger_low_pressure");
    each(Make(
        "logger_low_pressure", thing, record.name, low, *record.lastReport,
        [&record, low] {
          const std::string pressure = DecimalText(*record.pressure);
          return std::pair(pressure, "pressure " + pressure + (low ? " below" : " at or above") +
                                         " its limit " + DecimalText(*record.limit) +
                                         " (reading of " + TimeText(*record.lastReport) + ")");
        },
        inBand));
  }
  // Battery conditions appear only when a battery limit is set and the record has both a battery
  // value and a report time.
  if (settings.batteryLow && record.battery && record.lastReport) {
    const double limit = *settings.batteryLow;
    const bool low = *record.battery < limit;
    // With a limit of 3.3 and a deadband of 0.1, a battery of 3.35 is not low but in band; 3.4 is
    // out of the band.
    const bool inBand = *record.battery < limit + Deadband(settings, "battery_low");
    each(Make(
        "battery_low", thing, record.name, low, *record.lastReport,
        [&record, low, limit] {
          const std::string battery = DecimalText(*record.battery);
          return std::pair(battery, "battery " + battery + (low ? " below " : " at or above ") +
                                        DecimalText(limit));
        },
        inBand));
  }
}

template <typename Each>
void FeedConditions(const AlarmFeed& feed, const DateTime& now, Each&& each) {
  // A feed without a status file gives no condition at all, so its alarms are neither raised nor
  // cleared.
  if (!feed.modified) return;  // no status file: the window says so, nothing is late
  const DateTime& modified = *feed.modified;
  // Feed conditions are sampled at the cycle time, so each cycle counts as a new sample.
  each(Make("plant_feed_late", "plant", feed.name, feed.late, now, [&feed, &modified] {
    const std::string time = TimeText(modified);
    return std::pair(time, feed.late ? "feed late: status file of " + time : "feed on time");
  }));
  each(Make("plant_feed_expired", "plant", feed.name, feed.expired, now, [&feed, &modified] {
    const std::string time = TimeText(modified);
    return std::pair(time,
                     feed.expired ? "feed expired: status file of " + time : "feed not expired");
  }));
}

template <typename Each>
void TaskConditions(const AlarmTask& task, const DateTime& now, Each&& each) {
  each(Make("task_abandoned", "hub", task.name, task.abandoned, now, [&task] {
    return std::pair(std::string(),
                     std::string(task.abandoned ? "task abandoned in the cycle" : "task ran"));
  }));
}

// The hub's own conditions, numbered so an observation can find its own again: 0 the skipped
// cycle, 1 the unsent history, 2 and on the folders' space.
template <typename Each>
void HubConditions(const AlarmHubHealth& hub, const AlarmSettings& settings, const DateTime& now,
                   Each&& each) {
  if (hub.cycleSkipped) {
    const bool skipped = *hub.cycleSkipped;
    each(0, Make("cycle_skipped", "hub", "minute cycle", skipped, now, [skipped] {
           return std::pair(
               std::string(),
               std::string(skipped ? "skipped: the previous cycle is still running" : "ran"));
         }));
  }
  if (hub.historyUnsentFor) {
    const int64_t waited = *hub.historyUnsentFor;
    // With historyUnsent 3600, a wait of 3601 s is late and shows as "60 min"; a wait of exactly
    // 3600 s is not late.
    const bool late = waited > settings.historyUnsent;
    each(1, Make("history_unsent", "hub", "history", late, now, [waited, late] {
           // Integer division truncates: a wait of 119 s shows as "1".
           const std::string minutes = std::to_string(waited / 60);
           return std::pair(minutes, late
                                         ? "readings not sent to the server for " + minutes + " min"
                                         : std::string("readings sent"));
         }));
  }
  // A limit of 0 or below turns off every free-space condition.
  if (settings.freeSpaceMb > 0) {
    for (size_t i = 0; i < hub.space.size(); ++i) {
      const AlarmHubHealth::Space& space = hub.space[i];
      const bool low = space.freeMb < settings.freeSpaceMb;
      const int64_t bound = settings.freeSpaceMb;
      // The index is 2 plus the folder's position, so the order of hub.space must be the same when
      // observing and when describing.
      each(2 + i, Make("free_space_low", "hub", space.folder, low, now, [&space, low, bound] {
             const std::string free = std::to_string(space.freeMb);
             return std::pair(free, (low ? "free space " + free + " MiB, below "
                                         : "free space " + free + " MiB, at or above ") +
                                        std::to_string(bound) + " MiB");
           }));
    }
  }
}

// Copies the views and flags but never calls the text lambda.
template <typename Text>
AlarmObservation Observation(const Condition<Text>& c, AlarmObservation::From from, size_t index) {
  AlarmObservation o;
  o.kind = c.kind;
  o.thing = c.thing;
  o.name = c.name;
  o.active = c.active;
  o.holds = c.holds;
  o.sample = c.sample;
  o.from = from;
  o.index = static_cast<uint32_t>(index);
  return o;
}

template <typename Text>
void Describe(const Condition<Text>& c, AlarmText& text) {
  // The message repeats the source as its prefix, e.g. "booster X" + " " + the condition's
  // message.
  text.source = std::string(c.thing) + " " + std::string(c.name);
  auto [value, message] = c.text();
  text.value = std::move(value);
  text.message = text.source + " " + message;
}

}  // namespace

// The lookup order is the record's name, then its kind's name, then the station or logger default;
// an empty map skips both lookups.
int64_t LateAfter(const AlarmRecord& record, const AlarmSettings& settings) {
  if (!settings.lateAfter.empty()) {
    if (auto it = settings.lateAfter.find(record.name); it != settings.lateAfter.end()) {
      return it->second;
    }
    // The kind as a key of the site file: "booster", "alb_booster", "plant", "logger".
    std::string kind(ReportKindName(record.kind));
    // Lowercases the kind name and turns spaces into underscores, so "X Y" is looked up as "x_y".
    for (char& c : kind) c = c == ' ' ? '_' : static_cast<char>(std::tolower(c));
    const auto it = settings.lateAfter.find(kind);
    if (it != settings.lateAfter.end()) return it->second;
  }
  return IsStation(record.kind) ? settings.stationLate : settings.loggerLate;
}

std::string AlarmObservation::Id() const { return AlarmId(kind, thing, name); }

bool AlarmObservation::HasId(std::string_view id) const {
  // The length check together with the two '/' positions pins each part, so ends_with(name) can
  // only match name in its own place; "a/b/c" is 1+1+1+2 = 5 characters long.
  return id.size() == kind.size() + thing.size() + name.size() + 2 && id.starts_with(kind) &&
         id[kind.size()] == '/' && id.substr(kind.size() + 1).starts_with(thing) &&
         id[kind.size() + 1 + thing.size()] == '/' && id.ends_with(name);
}

std::string AlarmId(std::string_view kind, std::string_view thingKind, std::string_view name) {
  std::string id;
  // The two extra characters are the two '/' separators.
  id.reserve(kind.size() + thingKind.size() + name.size() + 2);
  id += kind;
  id += '/';
  id += thingKind;
  id += '/';
  id += name;
  return id;
}

std::vector<AlarmObservation> ObserveAlarms(const AlarmInputs& inputs,
                                            const AlarmSettings& settings) {
  using From = AlarmObservation::From;
  std::vector<AlarmObservation> out;
  // Reserves for up to 3 conditions per record, 2 per feed, 1 per task and some hub ones; more
  // folders only make the vector grow.
  out.reserve(inputs.records.size() * 3 + inputs.feeds.size() * 2 + inputs.tasks.size() + 8);
  for (size_t i = 0; i < inputs.records.size(); ++i) {
    // The record's position i is stored so that DescribeAlarm can rerun this record alone.
    RecordConditions(inputs.records[i], settings, inputs.now,
                     [&](const auto& c) { out.push_back(Observation(c, From::kRecord, i)); });
  }
  for (size_t i = 0; i < inputs.feeds.size(); ++i) {
    FeedConditions(inputs.feeds[i], inputs.now,
                   [&](const auto& c) { out.push_back(Observation(c, From::kFeed, i)); });
  }
  for (size_t i = 0; i < inputs.tasks.size(); ++i) {
    TaskConditions(inputs.tasks[i], inputs.now,
                   [&](const auto& c) { out.push_back(Observation(c, From::kTask, i)); });
  }
  HubConditions(inputs.hub, settings, inputs.now,
                [&](size_t n, const auto& c) { out.push_back(Observation(c, From::kHub, n)); });
  return out;
}

// An origin whose index is out of range, or a kind that is not found, returns an empty AlarmText.
AlarmText DescribeAlarm(const AlarmObservation& o, const AlarmInputs& inputs,
                        const AlarmSettings& settings) {
  using From = AlarmObservation::From;
  AlarmText text;
  // A record, feed or task gives at most one condition of each kind, so matching on kind alone
  // picks the right one.
  const auto mine = [&](const auto& c) {
    if (c.kind == o.kind) Describe(c, text);
  };
  switch (o.from) {
    case From::kRecord:
      if (o.index < inputs.records.size()) {
        RecordConditions(inputs.records[o.index], settings, inputs.now, mine);
      }
      break;
    case From::kFeed:
      if (o.index < inputs.feeds.size()) FeedConditions(inputs.feeds[o.index], inputs.now, mine);
      break;
    case From::kTask:
      if (o.index < inputs.tasks.size()) TaskConditions(inputs.tasks[o.index], inputs.now, mine);
      break;
    case From::kHub:
      // Hub conditions are matched by number, not by kind, because free_space_low repeats once for
      // each folder.
      HubConditions(inputs.hub, settings, inputs.now, [&](size_t n, const auto& c) {
        if (n == o.index) Describe(c, text);
      });
      break;
  }
  return text;
}

}  // namespace grd
