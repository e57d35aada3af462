// How long the window's event loop is held: a probe timer every kProbeMs, whose lateness (how long
// after it was due it fired) is the time the thread spent on something else. Whatever held it,
// a long paint, a model update or a lock, shows here, which the tick's own duration cannot show.
// The thread's own processor time between two probes tells its own work from the time it waited
// for a processor that other programs held: on a busy host the gap grows, the work does not.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

namespace grd {

class EventLoopWatch {
 public:
  static constexpr int kProbeMs = 10;

  // Starts probing the event loop of the calling thread; stops when destroyed.
  explicit EventLoopWatch(QObject* context = nullptr);
  ~EventLoopWatch();
  EventLoopWatch(const EventLoopWatch&) = delete;
  EventLoopWatch& operator=(const EventLoopWatch&) = delete;

  // The longest the loop was held past a probe's due time since the start or the last Reset, in
  // milliseconds, and the number of probes that fired.
  double LargestGapMs() const { return largestGapMs_; }
  // The most processor time the thread used between two probes, in milliseconds: the longest
  // stretch of the thread's own work.
  double LargestWorkMs() const { return largestWorkMs_; }
  int64_t Probes() const { return probes_; }
  void Reset();

  // Told of every gap of at least `longGapMs` (the gap, the thread's own work and its wait for a
  // processor in that time, in milliseconds), when set. The wait is 0 where the host does not
  // keep it.
  std::function<void(double gapMs, double workMs, double waitMs)> onLongGap;
  double longGapMs = 50;

 private:
  void Probe();
  // The thread's processor time and its time waiting for a processor so far, in nanoseconds.
  void ReadThreadTimes(int64_t& cpuNs, int64_t& waitNs) const;

  QTimer probe_;
  QElapsedTimer clock_;
  qint64 dueNs_ = 0;
  int schedStat_ = -1;  // the watched thread's scheduler figures, when the host has them
  int64_t cpuNs_ = 0;
  int64_t waitNs_ = 0;
  double largestGapMs_ = 0;
  double largestWorkMs_ = 0;
  int64_t probes_ = 0;
};

}  // namespace grd
