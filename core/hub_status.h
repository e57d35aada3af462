// What the hub is doing, for those who watch it from outside (the health answer, the metrics,
// the service manager's status): when it started, the last minute cycle and its tasks, running
// counts, the plant feeds' file times and the freshness of every station and logger. The cycle's
// worker and the ticking thread write it; any thread reads a copy.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/site_freshness.h"
#include "platform/date_time.h"

namespace grd {

struct CycleResult;

class HubStatus {
 public:
  struct Task {
    std::string name;
    double seconds = 0;
    bool abandoned = false;
  };
  struct Cycle {
    DateTime minute;  // when the cycle started, by the hub's clock
    double seconds = 0;
    int tasks = 0;
    std::vector<Task> timings;
    std::vector<std::string> abandoned;  // names of the tasks abandoned
    std::string summary;                 // the one-line summary
  };
  struct TaskTotals {
    uint64_t runs = 0;
    uint64_t abandoned = 0;
    double seconds = 0;  // all runs together
    double lastSeconds = 0;
  };
  struct Feed {
    std::string name;
    // The status file's time; nothing: no status file, or not looked at yet.
    std::optional<DateTime> modified;
  };
  struct Snapshot {
    std::optional<DateTime> started;
    std::optional<Cycle> last;
    uint64_t cyclesRun = 0;
    uint64_t cyclesSkipped = 0;
    uint64_t tasksAbandoned = 0;
    std::map<std::string, TaskTotals> tasks;
    std::vector<Feed> feeds;                         // the site's plant feeds, in refresh order
    std::shared_ptr<const SiteFreshness> freshness;  // of the last cycle; null before it
  };

  // The plant feeds' names, in refresh order (the example utility's four by default).
  HubStatus();
  void SetFeedNames(const std::vector<std::string>& names);

  void Started(const DateTime& at);
  void CycleEnded(const DateTime& minute, double seconds, const CycleResult& result,
                  const std::string& summary);
  void CycleSkipped();
  void FeedRead(size_t index, const std::optional<DateTime>& modified);
  void FreshnessRead(SiteFreshness freshness);

  Snapshot Read() const;

 private:
  mutable std::mutex mutex_;
  Snapshot state_;
};

}  // namespace grd
