#include "alarms/alarm_conditions.h"

#include "platform/patterns.h"

namespace grd {
namespace {

std::string TimeText(const DateTime& time) { return time.ToIsoText(); }

void Add(std::vector<AlarmObservation>& out, std::string_view kind, std::string_view thingKind,
         const std::string& name, bool active, const DateTime& sample, std::string value,
         std::string message) {
  AlarmObservation o;
  o.id = AlarmId(kind, thingKind, name);
  o.kind = std::string(kind);
  o.source = std::string(thingKind) + " " + name;
  o.name = name;
  o.active = active;
  o.sample = sample;
  o.value = std::move(value);
  o.message = o.source + " " + std::move(message);
  out.push_back(std::move(o));
}

void ObserveRecord(const AlarmRecord& record, const AlarmSettings& settings, const DateTime& now,
                   std::vector<AlarmObservation>& out) {
  const std::string_view thingKind = ReportKindName(record.kind);
  const std::string& name = record.name;
  const std::string last = record.lastReport ? TimeText(*record.lastReport) : std::string();
  const bool station = IsStation(record.kind);
  const int64_t lateAfter = station ? settings.stationLate : settings.loggerLate;
  const Freshness freshness = FreshnessOf(record.kind, record.lastReport, now, lateAfter);
  const std::string notReporting =
      record.lastReport ? "not reporting since " + last : "not reporting: no data";
  Add(out, station ? "station_late" : "logger_late", thingKind, name,
      freshness != Freshness::kOnTime, now, last,
      freshness == Freshness::kOnTime ? "reporting" : notReporting);
  if (station) return;

  // The page's rule: a late reading, or one without its values, tells nothing of the pressure.
  const LoggerLevel level = LoggerLevelOf(record.pressure, record.limit, record.lastReport, now);
  if (level != LoggerLevel::kLate) {
    const std::string pressure = DecimalText(*record.pressure);
    const bool low = level == LoggerLevel::kBelowLimit;
    Add(out, "logger_low_pressure", thingKind, name, low, *record.lastReport, pressure,
        "pressure " + pressure + (low ? " below" : " at or above") + " its limit " +
            DecimalText(*record.limit) + " (reading of " + last + ")");
  }
  if (settings.batteryLow && record.battery && record.lastReport) {
    const std::string battery = DecimalText(*record.battery);
    const bool low = *record.battery < *settings.batteryLow;
    Add(out, "battery_low", thingKind, name, low, *record.lastReport, battery,
        "battery " + battery + (low ? " below " : " at or above ") +
            DecimalText(*settings.batteryLow));
  }
}

}  // namespace

std::string AlarmId(std::string_view kind, std::string_view thingKind, std::string_view name) {
  std::string id(kind);
  id += '/';
  id += thingKind;
  id += '/';
  id += name;
  return id;
}

std::vector<AlarmObservation> ObserveAlarms(const AlarmInputs& inputs,
                                            const AlarmSettings& settings) {
  std::vector<AlarmObservation> out;
  out.reserve(inputs.records.size() * 2 + inputs.feeds.size() * 2 + inputs.tasks.size());
  for (const AlarmRecord& record : inputs.records) {
    ObserveRecord(record, settings, inputs.now, out);
  }
  for (const AlarmFeed& feed : inputs.feeds) {
    if (!feed.modified) continue;  // no status file: the window says so, nothing is late
    const std::string time = TimeText(*feed.modified);
    Add(out, "plant_feed_late", "plant", feed.name, feed.late, inputs.now, time,
        feed.late ? "feed late: status file of " + time : "feed on time");
    Add(out, "plant_feed_expired", "plant", feed.name, feed.expired, inputs.now, time,
        feed.expired ? "feed expired: status file of " + time : "feed not expired");
  }
  for (const AlarmTask& task : inputs.tasks) {
    Add(out, "task_abandoned", "hub", task.name, task.abandoned, inputs.now, "",
        task.abandoned ? "task abandoned in the cycle" : "task ran");
  }
  return out;
}

}  // namespace grd
