// The one worker thread of the minute cycle: at most one cycle runs at a time, and the thread
// that asks for one (the tick) never waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace grd {

class CycleWorker {
 public:
  CycleWorker();
  ~CycleWorker();  // lets the job in progress end, then stops
  CycleWorker(const CycleWorker&) = delete;
  CycleWorker& operator=(const CycleWorker&) = delete;

  // Hands the job to the worker; false (and nothing done) while a job still runs.
  bool TryStart(std::function<void()> job);
  bool Busy() const;
  void WaitIdle();
  // Waits at most `limit`; false when the job still runs.
  bool WaitIdleFor(std::chrono::milliseconds limit);

 private:
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace grd
