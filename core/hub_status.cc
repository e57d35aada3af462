/*
 * Keeps the hub's running record under one mutex: start time, each feed's last modification time,
 * cycle and skip counts, per-task totals, the last cycle and the latest freshness. The tick and
 * worker threads update their parts; Read copies the whole state under the lock, so any thread
 * gets a consistent snapshot.
 */
#include "core/hub_status.h"

#include "core/hub.h"
#include "feeds/plant_status.h"

namespace grd {

HubStatus::HubStatus() {
  // Feeds start as the default fed plants with no time; SetFeedNames replaces the list and drops
  // times already read.
  for (const FedPlant& plant : DefaultFedPlants()) state_.feeds.push_back({plant.name, {}});
}

void HubStatus::SetFeedNames(const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  state_.feeds.clear();
  for (const std::string& name : names) state_.feeds.push_back({name, {}});
}

void HubStatus::Started(const DateTime& at) {
  std::lock_guard lock(mutex_);
  state_.started = at;
}

void HubStatus::CycleEnded(const DateTime& minute, double seconds, const CycleResult& result,
                           const std::string& summary) {
  // Built before locking to keep the lock short; a 1500 ms task is stored as 1.5 seconds.
  Cycle cycle;
  cycle.minute = minute;
  cycle.seconds = seconds;
  cycle.tasks = result.tasks;
  cycle.summary = summary;
  for (const CycleResult::Task& task : result.timings) {
    cycle.timings.push_back({task.name, task.milliseconds / 1000.0, task.abandoned});
    if (task.abandoned) cycle.abandoned.push_back(task.name);
  }
  std::lock_guard lock(mutex_);
  ++state_.cyclesRun;
  state_.tasksAbandoned += cycle.abandoned.size();
  for (const Task& task : cycle.timings) {
    // A task's totals entry is created at its first run, then summed on every cycle.
    TaskTotals& totals = state_.tasks[task.name];
    ++totals.runs;
    totals.abandoned += task.abandoned ? 1 : 0;
    totals.seconds += task.seconds;
    totals.lastSeconds = task.seconds;
  }
  state_.last = std::move(cycle);
}

void HubStatus::CycleSkipped() {
  std::lock_guard lock(mutex_);
  ++state_.cyclesSkipped;
}

void HubStatus::FeedRead(size_t index, const std::optional<DateTime>& modified) {
  std::lock_guard lock(mutex_);
  // An index past the list, such as after a shorter SetFeedNames, is ignored.
  if (index >= state_.feeds.size()) return;
  state_.feeds[index].modified = modified;
}

void HubStatus::FreshnessRead(SiteFreshness freshness) {
  // Shared as const, so snapshots reference one freshness walk rather than copying it.
  auto shared = std::make_shared<const SiteFreshness>(std::move(freshness));
  std::lock_guard lock(mutex_);
  state_.freshness = std::move(shared);
}

HubStatus::Snapshot HubStatus::Read() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace grd
