/*
 * Two service answers are built from a snapshot of the hub: /health as indented JSON with a 200 or
 * 503 status and the reasons for it, and /metrics as Prometheus text from a new registry on each
 * call. Both read the same status snapshot, freshness counts and alarm list, and share the helpers
 * that spell states and kinds and that count alarms. AddServiceRoutes registers both routes, and
 * their handlers gather fresh input from the hub on each request.
 */
#include "service/health.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <locale>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/hub.h"
#include "platform/publish_counters.h"
#include "service/answer_text.h"
#include "web/static_server.h"

#ifndef GRD_HUB_VERSION
// Used when the build defines no version.
#define GRD_HUB_VERSION "unknown"
#endif

namespace grd {
namespace {

using nlohmann::json;

// Positive when later is after earlier; negative when the clock has gone back.
int64_t SecondsBetween(const DateTime& earlier, const DateTime& later) {
  return later.SecondSerial() - earlier.SecondSerial();
}

// A record's state as /health's keys and the metrics' labels spell it: on_time, late, no_data.
std::string StateKey(Freshness state) {
  std::string name(FreshnessName(state));
  // "on time" becomes "on_time", "no data" becomes "no_data".
  for (char& c : name) c = c == ' ' ? '_' : c;
  return name;
}

json Counts(const SiteFreshness* freshness, ReportKind kind) {
  json counts = json::object();
  for (Freshness state : kFreshnessStates) {
    // Without freshness (none read yet) every state counts zero, so the answer always carries all
    // three keys.
    counts[StateKey(state)] = freshness ? freshness->Count(kind, state) : 0;
  }
  return counts;
}

std::string KindLabel(ReportKind kind) {
  std::string label(ReportKindName(kind));
  // "ALB booster" becomes "alb_booster": lower case, with blanks as underscores.
  for (char& c : label) c = c == ' ' ? '_' : static_cast<char>(std::tolower(c));
  return label;  // booster, alb_booster, plant, logger
}

// The states the alarms are counted by. A shelved alarm counts as shelved whatever its phase: it
// is kept from the operator until the shelving ends.
constexpr std::array<std::string_view, 4> kAlarmStates{
    "active_unacknowledged", "active_acknowledged", "cleared_unacknowledged", "shelved"};
// The order in which priorities are reported, both in /health and in the metrics.
constexpr std::array<AlarmPriority, 4> kAlarmPriorities{
    AlarmPriority::kUrgent, AlarmPriority::kHigh, AlarmPriority::kMedium, AlarmPriority::kLow};

// Alarms by priority (AlarmPriority's value) and by the index of kAlarmStates.
using AlarmCounts = std::array<std::array<int, kAlarmStates.size()>, kAlarmPriorities.size()>;

AlarmCounts CountAlarms(const std::vector<AlarmView>& alarms) {
  AlarmCounts counts{};
  for (const AlarmView& alarm : alarms) {
    size_t state = 0;
    // Tested first, so a shelved alarm falls in column 3 whatever its phase, normal included, and
    // is never also counted as active or unacknowledged.
    if (alarm.shelvedUntil) {
      state = 3;
    } else if (alarm.phase == AlarmPhase::kActiveUnacked) {
      state = 0;
    } else if (alarm.phase == AlarmPhase::kActiveAcked) {
      state = 1;
    } else if (alarm.phase == AlarmPhase::kClearedUnacked) {
      state = 2;
    } else {
      // An alarm that is normal and not shelved is counted nowhere.
      continue;  // normal
    }
    ++counts[static_cast<size_t>(alarm.priority)][state];
  }
  return counts;
}

// Waiting for an acknowledgement and shown: active or cleared, not shelved.
int Unacknowledged(const AlarmCounts& counts, AlarmPriority priority) {
  const auto& row = counts[static_cast<size_t>(priority)];
  // Columns 0 and 2 (active unacknowledged and cleared unacknowledged); a shelved alarm sits in
  // column 3 and is left out.
  return row[0] + row[2];
}

}  // namespace

// Health starts out healthy. Each failed check marks it unhealthy and adds a reason, and several
// reasons can stand together. The JSON object keeps its keys sorted by name, whatever order they
// are set in.
HealthAnswer Health(const HealthInput& input) {
  const HubStatus::Snapshot& status = input.status;
  json body;
  std::vector<std::string> reasons;
  bool healthy = true;

  body["version"] = input.version;
  body["now"] = input.now.ToIsoText();
  body["started"] = status.started ? json(status.started->ToIsoText()) : json(nullptr);
  if (status.last) {
    const HubStatus::Cycle& cycle = *status.last;
    // The age runs from the minute the last cycle started to now, so a cycle of 70 seconds that
    // ended 10 seconds ago shows 80.
    const int64_t age = SecondsBetween(cycle.minute, input.now);
    body["last_cycle"] = {
        {"time", cycle.minute.ToIsoText()},  {"age_seconds", age},
        {"duration_seconds", cycle.seconds}, {"tasks", cycle.tasks},
        {"abandoned", cycle.abandoned},      {"summary", input.hostPaths(cycle.summary)}};
    // The limit itself is unhealthy: an age equal to kHealthyCycleAge already fails.
    if (age >= kHealthyCycleAge) {
      healthy = false;
      reasons.push_back("no cycle for " + std::to_string(age) + " s");
    }
    // Each abandoned task fails health on its own and adds its own reason.
    for (const std::string& task : cycle.abandoned) {
      healthy = false;
      reasons.push_back("task abandoned in the last cycle: " + task);
    }
  } else {
    body["last_cycle"] = nullptr;
    // Before any cycle has ended, health fails only when no start time is known or the start is at
    // least kHealthyCycleAge old; otherwise the answer says "starting".
    if (!status.started || SecondsBetween(*status.started, input.now) >= kHealthyCycleAge) {
      healthy = false;
      reasons.push_back("no cycle has ended since the start");
    }
  }
  // "ok" needs a finished cycle. A healthy hub without one is "starting", and any failed check
  // makes it "failing".
  body["status"] = healthy ? (status.last ? "ok" : "starting") : "failing";
  body["reasons"] = reasons;

  json problems = json::array();
  for (const auto& [key, message] : input.problems) {
    problems.push_back({{"key", input.hostPaths(key)}, {"message", input.hostPaths(message)}});
  }
  body["problems"] = problems;

  json feeds = json::array();
  for (const HubStatus::Feed& feed : status.feeds) {
    json item = {{"name", feed.name}};
    // The feed's age is measured from its file's modification time.
    if (feed.modified) {
      item["file_time"] = feed.modified->ToIsoText();
      item["age_seconds"] = SecondsBetween(*feed.modified, input.now);
    } else {
      item["file_time"] = nullptr;
      item["age_seconds"] = nullptr;  // no status file, or not looked at yet
    }
    feeds.push_back(item);
  }
  body["plant_feeds"] = feeds;

  // Null until a cycle has read the records; then each count is zero.
  const SiteFreshness* freshness = status.freshness.get();
  json records = json::object();
  for (ReportKind kind : kReportKinds) records[KindLabel(kind)] = Counts(freshness, kind);
  body["records"] = records;
  body["without_fresh_data"] = {{"stations", freshness ? freshness->StaleStations() : 0},
                                {"loggers", freshness ? freshness->StaleLoggers() : 0}};

  // Without alarms the key holds null rather than zeros.
  if (input.alarms) {
    const AlarmCounts counts = CountAlarms(*input.alarms);
    int active = 0;
    int shelved = 0;
    json unacknowledged = json::object();
    for (AlarmPriority priority : kAlarmPriorities) {
      const auto& row = counts[static_cast<size_t>(priority)];
      // Active counts columns 0 and 1 only, so a shelved alarm is in the shelved total and not in
      // the active one.
      active += row[0] + row[1];
      shelved += row[3];
      unacknowledged[std::string(AlarmPriorityName(priority))] = Unacknowledged(counts, priority);
    }
    body["alarms"] = {{"active", active}, {"shelved", shelved}, {"unacknowledged", unacknowledged}};
  } else {
    body["alarms"] = nullptr;  // off, or not made before the first cycle
  }

  // Runs once over the whole body, so every string, including the feed names and problems, is
  // valid UTF-8 before it is dumped.
  ToAnswerUtf8(body, CodePage::Find(input.codePage));
  HealthAnswer answer;
  // Failing gives 503, so a check that reads only the status code sees it; "starting" gives 200.
  answer.status = healthy ? 200 : 503;
  answer.json = AnswerJson(body, 2) + "\n";
  return answer;
}

// A new registry is filled on each call. Each counter gets one Increment with the total that the
// status keeps, so the value it shows is that total and not a sum over calls.
std::string Metrics(const MetricsInput& input) {
  using prometheus::BuildCounter;
  using prometheus::BuildGauge;
  const HubStatus::Snapshot& status = input.status;
  prometheus::Registry registry;

  auto& cycles = BuildCounter()
                     .Name("grd_hub_cycles_total")
                     .Help("Minute cycles run, and those skipped because the previous one ran on")
                     .Register(registry);
  cycles.Add({{"outcome", "run"}}).Increment(static_cast<double>(status.cyclesRun));
  cycles.Add({{"outcome", "skipped"}}).Increment(static_cast<double>(status.cyclesSkipped));

  auto& cycleSeconds = BuildGauge()
                           .Name("grd_hub_last_cycle_duration_seconds")
                           .Help("Wall time of the last minute cycle")
                           .Register(registry);
  auto& cycleTime = BuildGauge()
                        .Name("grd_hub_last_cycle_age_seconds")
                        .Help("Seconds since the last minute cycle started")
                        .Register(registry);
  // The two gauges are registered either way, but they carry a sample only once a cycle has ended.
  if (status.last) {
    cycleSeconds.Add({}).Set(status.last->seconds);
    cycleTime.Add({}).Set(static_cast<double>(SecondsBetween(status.last->minute, input.now)));
  }

  auto& taskLast = BuildGauge()
                       .Name("grd_hub_task_duration_seconds")
                       .Help("Wall time of each task in the cycle it last ran in")
                       .Register(registry);
  auto& taskTotal = BuildCounter()
                        .Name("grd_hub_task_seconds_total")
                        .Help("Wall time of each task, all its runs together")
                        .Register(registry);
  auto& taskRuns =
      BuildCounter().Name("grd_hub_task_runs_total").Help("Runs of each task").Register(registry);
  auto& abandoned = BuildCounter()
                        .Name("grd_hub_tasks_abandoned_total")
                        .Help("Tasks abandoned as a whole, by task")
                        .Register(registry);
  // Each task gets one sample in each of the four metrics, labelled with its name.
  for (const auto& [name, totals] : status.tasks) {
    taskLast.Add({{"task", name}}).Set(totals.lastSeconds);
    taskTotal.Add({{"task", name}}).Increment(totals.seconds);
    taskRuns.Add({{"task", name}}).Increment(static_cast<double>(totals.runs));
    abandoned.Add({{"task", name}}).Increment(static_cast<double>(totals.abandoned));
  }

  BuildGauge()
      .Name("grd_hub_problems_open")
      .Help("Problems reported and not yet cleared")
      .Register(registry)
      .Add({})
      .Set(static_cast<double>(input.problemsOpen));

  auto& records = BuildGauge()
                      .Name("grd_hub_records")
                      .Help(
                          "Stations and loggers of the lists by kind and by the state of their "
                          "last report after the last cycle")
                      .Register(registry);
  // Without freshness the records gauge has no samples; the freshness metrics do not show zeros.
  if (const SiteFreshness* freshness = status.freshness.get()) {
    for (ReportKind kind : kReportKinds) {
      for (Freshness state : kFreshnessStates) {
        records.Add({{"kind", KindLabel(kind)}, {"state", StateKey(state)}})
            .Set(freshness->Count(kind, state));
      }
    }
  }

  auto& feedAge = BuildGauge()
                      .Name("grd_hub_plant_feed_age_seconds")
                      .Help("Age of each plant feed's status file; absent when there is none")
                      .Register(registry);
  // The feed and record names go into labels, so they are converted to UTF-8 first.
  const CodePage& codePage = CodePage::Find(input.codePage);
  for (const HubStatus::Feed& feed : status.feeds) {
    if (feed.modified) {
      feedAge.Add({{"plant", AnswerUtf8(feed.name, codePage)}})
          .Set(static_cast<double>(SecondsBetween(*feed.modified, input.now)));
    }
  }

  auto& reportAge = BuildGauge()
                        .Name("grd_hub_report_age_seconds")
                        .Help(
                            "Age of each station's and logger's last report as the last cycle read "
                            "it; absent for a record without a report (counted as no data in "
                            "grd_hub_records)")
                        .Register(registry);
  if (const SiteFreshness* freshness = status.freshness.get()) {
    // Two records of one kind and name give one sample: the older report.
    std::map<std::pair<std::string, std::string>, int64_t> ages;
    // A record without a report gives no age and is counted only as no data.
    for (const ReportEntry& entry : freshness->entries) {
      if (!entry.lastReport) continue;
      const int64_t age = SecondsBetween(*entry.lastReport, input.now);
      // The first record of a kind and name sets the age; a later one replaces it only when it is
      // older. Ages of 120 and 4000 for the same name give 4000.
      const auto [at, added] =
          ages.try_emplace({KindLabel(entry.kind), AnswerUtf8(entry.name, codePage)}, age);
      if (!added) at->second = std::max(at->second, age);
    }
    for (const auto& [labels, age] : ages) {
      reportAge.Add({{"kind", labels.first}, {"name", labels.second}})
          .Set(static_cast<double>(age));
    }
  }

  // Without alarms both alarm metrics are left out, not set to zero.
  if (input.alarms) {
    const AlarmCounts counts = CountAlarms(*input.alarms);
    auto& alarms = BuildGauge()
                       .Name("grd_hub_alarms")
                       .Help(
                           "Alarms that are not normal, by priority and state; a shelved alarm "
                           "counts as shelved only")
                       .Register(registry);
    auto& unacknowledged =
        BuildGauge()
            .Name("grd_hub_alarms_unacknowledged")
            .Help(
                "Alarms waiting for an acknowledgement (active or cleared, not shelved), by "
                "priority")
            .Register(registry);
    for (AlarmPriority priority : kAlarmPriorities) {
      const std::string name(AlarmPriorityName(priority));
      // Every pair of priority and state gets a sample, zeros included, so each series exists from
      // the first scrape.
      for (size_t state = 0; state < kAlarmStates.size(); ++state) {
        alarms.Add({{"priority", name}, {"state", std::string(kAlarmStates[state])}})
            .Set(counts[static_cast<size_t>(priority)][state]);
      }
      unacknowledged.Add({{"priority", name}}).Set(Unacknowledged(counts, priority));
    }
  }

  auto& notifications =
      BuildCounter()
          .Name("grd_hub_notifications_total")
          .Help(
              "Alarm notifications by channel: messages sent, and attempts that failed; counted "
              "from the channel's start (again when a re-read of the site file changes the "
              "channels)")
          .Register(registry);
  // Each channel gets two samples, sent and failed, taken from its own totals.
  for (const NotifyCounts& channel : input.notifications) {
    notifications.Add({{"channel", channel.channel}, {"outcome", "sent"}})
        .Increment(static_cast<double>(channel.sent));
    notifications.Add({{"channel", channel.channel}, {"outcome", "failed"}})
        .Increment(static_cast<double>(channel.failed));
  }

  // The publish counters are kept for the whole process and read here as they stand.
  const PublishCounters& published = Published();
  auto& charts = BuildCounter()
                     .Name("grd_hub_chart_pages_total")
                     .Help(
                         "Chart pages by outcome: written from their export, unchanged (only "
                         "touched), failed (no data rows or not written)")
                     .Register(registry);
  charts.Add({{"outcome", "written"}}).Increment(static_cast<double>(published.chartPagesWritten));
  charts.Add({{"outcome", "unchanged"}})
      .Increment(static_cast<double>(published.chartPagesUnchanged));
  charts.Add({{"outcome", "failed"}}).Increment(static_cast<double>(published.chartPagesFailed));
  BuildCounter()
      .Name("grd_hub_written_bytes_total")
      .Help("Bytes of the pages, lists and files the hub replaced")
      .Register(registry)
      .Add({})
      .Increment(static_cast<double>(published.bytesWritten));
  BuildCounter()
      .Name("grd_hub_written_files_total")
      .Help("Files the hub replaced")
      .Register(registry)
      .Add({})
      .Increment(static_cast<double>(published.filesWritten));

  auto& requests = BuildCounter()
                       .Name("grd_hub_web_requests_total")
                       .Help("Requests answered by the embedded web server, by status")
                       .Register(registry);
  // One sample for each status code the server has answered so far.
  for (const auto& [code, count] : input.requestsByStatus) {
    requests.Add({{"status", std::to_string(code)}}).Increment(static_cast<double>(count));
  }

  // Set only when the history is enabled; otherwise the history metrics are left out.
  if (input.history) {
    BuildCounter()
        .Name("grd_hub_history_rows_written_total")
        .Help("Readings kept in the history since the start")
        .Register(registry)
        .Add({})
        .Increment(static_cast<double>(input.history->rowsWritten));
    BuildGauge()
        .Name("grd_hub_history_rows_unsent")
        .Help("Readings of the history waiting for the PostgreSQL server")
        .Register(registry)
        .Add({})
        .Set(static_cast<double>(input.history->rowsUnsent));
    // No sample until a send has reached the server.
    if (input.history->lastSend) {
      BuildGauge()
          .Name("grd_hub_history_last_send_time_seconds")
          .Help(
              "When the last cycle's readings reached the PostgreSQL server, seconds since the "
              "epoch")
          .Register(registry)
          .Add({})
          .Set(static_cast<double>(input.history->lastSend->ToTimeT()));
    }
  }

  // No sample while the start time is unknown.
  if (status.started) {
    BuildGauge()
        .Name("grd_hub_start_time_seconds")
        .Help("When the hub started, seconds since the epoch")
        .Register(registry)
        .Add({})
        .Set(static_cast<double>(status.started->ToTimeT()));
  }

  std::ostringstream out;
  // The classic locale keeps "." as the decimal mark whatever the process's global locale is.
  out.imbue(std::locale::classic());
  prometheus::TextSerializer().Serialize(out, registry.Collect());
  return out.str();
}

// The code page and the path mask are copied into the routes when they are registered. The hub and
// the server are captured by reference, so both must outlive the routes.
void AddServiceRoutes(StaticServer& server, Hub& hub) {
  // Read here, once: a re-read site file replaces the settings on the ticking thread.
  const std::string codePage = hub.settings().codepage;
  const HostPathMask hostPaths(hub.settings());
  server.AddPublicUrl(hub.settings().publicUrl);
  server.AddRoute("/health", [&hub, codePage, hostPaths] {
    HealthInput input;
    input.codePage = codePage;
    input.hostPaths = hostPaths;
    // Each request reads a fresh snapshot, so two answers can show different cycles.
    input.status = hub.status().Read();
    input.problems = hub.reporter().OpenProblems();
    input.now = hub.site().clock.Now();
    input.version = GRD_HUB_VERSION;
    // A hub without alarms leaves input.alarms empty, and /health then reports null.
    if (Alarms* alarms = hub.alarms()) input.alarms = alarms->Listed();
    const HealthAnswer health = Health(input);
    return DynamicAnswer{health.status, "application/json", health.json};
  });
  server.AddRoute("/metrics", [&hub, &server, codePage] {
    MetricsInput input;
    input.codePage = codePage;
    input.status = hub.status().Read();
    // Metrics needs only the number of open problems, not their text.
    input.problemsOpen = hub.reporter().OpenProblems().size();
    input.requestsByStatus = server.RequestsByStatus();
    // The history counters are read only when the history is enabled, which keeps the history
    // metrics out of the output otherwise.
    if (hub.history().settings().enabled) input.history = hub.history().Counters();
    if (Alarms* alarms = hub.alarms()) input.alarms = alarms->Listed();
    input.notifications = hub.NotificationCounts();
    input.now = hub.site().clock.Now();
    // The content type of Prometheus's text exposition format, version 0.0.4.
    return DynamicAnswer{200, "text/plain; version=0.0.4; charset=utf-8", Metrics(input)};
  });
}

}  // namespace grd
