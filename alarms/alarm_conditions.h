// The conditions the alarms watch, drawn from what the hub already knows after a minute cycle:
// the records' report times and values as the freshness walk read them, the plant feeds' states
// as the tick saw them, and the cycle's tasks. Plain data in, observations out; nothing is read.
#pragma once

#include <array>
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

struct AlarmInputs {
  DateTime now;
  std::vector<AlarmRecord> records;
  // By ReportKind: the list was read whole, so a record of that kind not among `records` is gone.
  std::array<bool, 4> listsRead{};
  std::vector<AlarmFeed> feeds;
  std::vector<AlarmTask> tasks;  // those the cycle ran
};

// One sample of one alarm's condition.
struct AlarmObservation {
  std::string id;      // "<kind>/<record kind>/<name>"
  std::string kind;    // an AlarmKind's name
  std::string source;  // "booster Jl. Merdeka"
  std::string name;    // the record's name, for out of service by name
  bool active = false;
  DateTime sample;      // the reading's time, or the cycle's
  std::string value;    // as text
  std::string message;  // one line for a person
};

// The id of an alarm of that kind about that thing: "station_late/booster/Jl. Merdeka".
std::string AlarmId(std::string_view kind, std::string_view thingKind, std::string_view name);

// Every condition that can be told from the inputs; one that cannot (a late logger's pressure, a
// feed without a status file) gives none, so its alarm stays as it is.
std::vector<AlarmObservation> ObserveAlarms(const AlarmInputs& inputs,
                                            const AlarmSettings& settings);

}  // namespace grd
