// The hub's answers to those who watch it over HTTP: GET /health (JSON, 200 while healthy, 503
// otherwise) and GET /metrics (the Prometheus text format). Both read the hub's status model and
// counters only: no file is read for them and nothing they say comes from a file's content.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alarms/alarms.h"
#include "alarms/notify/notify_dispatcher.h"
#include "core/hub_status.h"
#include "history/history.h"
#include "platform/code_page.h"
#include "platform/date_time.h"
#include "service/answer_text.h"

namespace grd {

class Hub;
class StaticServer;

// How old the last cycle may be for the hub to count as healthy.
inline constexpr int kHealthyCycleAge = 120;  // seconds

struct HealthInput {
  HubStatus::Snapshot status;
  std::vector<std::pair<std::string, std::string>> problems;  // the reporter's open ones
  DateTime now;
  std::string version;
  // Of the names and problems, which come from the lists as they were written.
  std::string codePage = kDefaultCodePage;
  HostPathMask hostPaths;  // over the problems and the cycle's summary
  // The alarms as the hub lists them; nothing while they are off or not made yet.
  std::optional<std::vector<AlarmView>> alarms;
};

struct HealthAnswer {
  int status = 200;  // 200 or 503
  std::string json;
};

// Healthy: the last cycle started less than two minutes ago and none of its tasks was abandoned.
// A hub that has not finished a cycle yet counts as healthy ("starting") for its first two
// minutes, so a restart does not read as an outage. The alarms' counts are told, never weighed.
HealthAnswer Health(const HealthInput& input);

struct MetricsInput {
  HubStatus::Snapshot status;
  size_t problemsOpen = 0;
  std::map<int, uint64_t> requestsByStatus;
  DateTime now;
  std::optional<HistoryCounters> history;        // when the site keeps a history
  std::string codePage = kDefaultCodePage;       // of the plant feeds' and the records' names
  std::optional<std::vector<AlarmView>> alarms;  // as for the health
  std::vector<NotifyCounts> notifications;       // of the channels running
};

// The Prometheus text exposition format (version 0.0.4).
std::string Metrics(const MetricsInput& input);

// Serves /health and /metrics from the hub's status on its own web server; the site's code page and
// host folders are read once, here, and the server answers to the site's public address too. Call
// before Start.
void AddServiceRoutes(StaticServer& server, Hub& hub);

}  // namespace grd
