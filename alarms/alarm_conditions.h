// The conditions the alarms watch, drawn from what the hub already knows after a minute cycle:
// the records' report times and values as the freshness walk read them, the plant feeds' states
// as the tick saw them, and the cycle's tasks. Plain data in, observations out; nothing is read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alarms/alarm_settings.h"
#include "platform/date_time.h"
#include "records/record_state.h"

namespace grd {

struct AlarmRecord {
  ReportKind kind = ReportKind::kBooster;
  std::string name;  // Lokasi
  std::optional<DateTime> lastReport;
  // Loggers: the pressure as the page shows it, the limit of the reading's hour, the battery.
  std::optional<double> pressure;
  std::optional<double> limit;
  std::optional<double> battery;
};

struct AlarmFeed {
  std::string name;                  // the plant
  std::optional<DateTime> modified;  // the status file's time; nothing: no status file
  bool late = false;                 // as the window shows it
  bool expired = false;
};

struct AlarmTask {
  std::string name;
  bool abandoned = false;
};

// The hub's own health, as far as the caller knows it (an unknown part gives no sample).
struct AlarmHubHealth {
  std::optional<bool> cycleSkipped;  // a minute cycle was skipped: the last one still ran
  // Seconds the oldest reading not yet sent to the server has waited (0: nothing waits); none
  // when the site sends none.
  std::optional<int64_t> historyUnsentFor;
  struct Space {
    std::string folder;  // "working folder", "data folder"
    int64_t freeMb = 0;
  };
  std::vector<Space> space;
};

struct AlarmInputs {
  DateTime now;
  std::vector<AlarmRecord> records;
  // By ReportKind: the list was read whole, so a record of that kind not among `records` is gone.
  std::array<bool, 4> listsRead{};
  std::vector<AlarmFeed> feeds;
  std::vector<AlarmTask> tasks;  // those the cycle ran
  AlarmHubHealth hub;
};

// One sample of one alarm's condition. Its text is made only when the alarm moves
// (DescribeAlarm), so a quiet minute makes none.
struct AlarmObservation {
  std::string_view kind;   // an AlarmKind's name
  std::string_view thing;  // "booster", "plant", "hub", ...
  std::string_view name;   // the record's name (into the inputs), for out of service by name
  bool active = false;
  // Analog limits: the value is within the deadband beside the limit, so an alarm already active
  // stays active (it clears only past the band).
  bool holds = false;
  DateTime sample;  // the reading's time, or the cycle's
  // Where it came from: the n-th record, feed, task, or hub condition of the inputs.
  enum class From : uint8_t { kRecord, kFeed, kTask, kHub } from = From::kRecord;
  uint32_t index = 0;

  // "<kind>/<thing kind>/<name>"
  std::string Id() const;
  // Whether `id` is this one's id (without making it).
  bool HasId(std::string_view id) const;
};

struct AlarmText {
  std::string source;   // "booster Jl. Merdeka"
  std::string value;    // as text
  std::string message;  // one line for a person, starting with the source
};

// The id of an alarm of that kind about that thing: "station_late/booster/Jl. Merdeka".
std::string AlarmId(std::string_view kind, std::string_view thingKind, std::string_view name);

// Every condition that can be told from the inputs; one that cannot (a late logger's pressure, a
// feed without a status file) gives none, so its alarm stays as it is. The observations point
// into the inputs.
std::vector<AlarmObservation> ObserveAlarms(const AlarmInputs& inputs,
                                            const AlarmSettings& settings);

// The text of an observation, from the same inputs and settings.
AlarmText DescribeAlarm(const AlarmObservation& o, const AlarmInputs& inputs,
                        const AlarmSettings& settings);

// Seconds after which a record counts as not reporting: by its name in late_after, else by its
// kind's name there, else station_late or logger_late.
int64_t LateAfter(const AlarmRecord& record, const AlarmSettings& settings);

}  // namespace grd
