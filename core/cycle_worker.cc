/*
 * Runs one job at a time on a thread started in the constructor: TryStart sets busy and hands the
 * job over under the mutex, Run clears busy after the job, and the waits watch busy.
 */
#include "core/cycle_worker.h"

namespace grd {

CycleWorker::CycleWorker() : thread_([this] { Run(); }) {}

CycleWorker::~CycleWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool CycleWorker::TryStart(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (busy_) return false;
    busy_ = true;
    job_ = std::move(job);
  }
  changed_.notify_all();
  return true;
}

bool CycleWorker::Busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

void CycleWorker::WaitIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
}

bool CycleWorker::WaitIdleFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return !busy_; });
}

void CycleWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || job_; });
    // A job handed over before the stop still runs first.
    if (!job_) return;
    std::function<void()> job = std::move(job_);
    job_ = nullptr;
    // Unlocked during the job, so Busy and TryStart answer at once.
    lock.unlock();
    job();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace grd
