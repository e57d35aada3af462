#include "ui/loop_watch.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace grd {

EventLoopWatch::EventLoopWatch(QObject* context) {
  probe_.setTimerType(Qt::PreciseTimer);
  probe_.setSingleShot(true);
  QObject::connect(&probe_, &QTimer::timeout, context != nullptr ? context : &probe_,
                   [this] { Probe(); });
  // Linux keeps, per thread, its processor time and its time runnable but waiting for one.
  schedStat_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  clock_.start();
  ReadThreadTimes(cpuNs_, waitNs_);
  dueNs_ = clock_.nsecsElapsed() + qint64{kProbeMs} * 1'000'000;
  probe_.start(kProbeMs);
}

EventLoopWatch::~EventLoopWatch() {
  if (schedStat_ >= 0) ::close(schedStat_);
}

void EventLoopWatch::ReadThreadTimes(int64_t& cpuNs, int64_t& waitNs) const {
  char text[128];
  const ssize_t n = schedStat_ >= 0 ? ::pread(schedStat_, text, sizeof(text) - 1, 0) : -1;
  long long cpu = 0, wait = 0;
  if (n > 0) {
    text[n] = '\0';
    if (std::sscanf(text, "%lld %lld", &cpu, &wait) == 2) {
      cpuNs = cpu;
      waitNs = wait;
      return;
    }
  }
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  cpuNs = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  waitNs = 0;
}

void EventLoopWatch::Reset() {
  largestGapMs_ = 0;
  largestWorkMs_ = 0;
  probes_ = 0;
}

void EventLoopWatch::Probe() {
  // Single-shot and armed again from here: a held loop shows as one late probe, not as a burst of
  // overdue ones, and the probe's own work never counts.
  const qint64 now = clock_.nsecsElapsed();
  int64_t cpu = 0, wait = 0;
  ReadThreadTimes(cpu, wait);
  const double gapMs = static_cast<double>(now - dueNs_) / 1e6;
  const double workMs = static_cast<double>(cpu - cpuNs_) / 1e6;
  const double waitMs = static_cast<double>(wait - waitNs_) / 1e6;
  largestGapMs_ = std::max(largestGapMs_, gapMs);
  largestWorkMs_ = std::max(largestWorkMs_, workMs);
  cpuNs_ = cpu;
  waitNs_ = wait;
  if (onLongGap && gapMs >= longGapMs) onLongGap(gapMs, workMs, waitMs);
  ++probes_;
  dueNs_ = now + qint64{kProbeMs} * 1'000'000;
  probe_.start(kProbeMs);
}

}  // namespace grd
