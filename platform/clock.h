// The local clock, behind a seam so that tests and replays set the time: every decision of the
// schedule reads a Clock at the moment it is taken.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "platform/date_time.h"

namespace grd {

class Clock {
 public:
  virtual ~Clock();

  // The local date-time, to the second.
  virtual DateTime Now() const = 0;

  // The same moment with sub-second precision, for aligning the tick to second boundaries. Now()
  // is this point's local time with the fraction dropped.
  virtual std::chrono::system_clock::time_point NowPoint() const = 0;
};

// The host's real local clock.
class SystemClock : public Clock {
 public:
  DateTime Now() const override;
  std::chrono::system_clock::time_point NowPoint() const override;
};

// A clock that stands still until a test sets or advances it. Safe to read from several threads
// while one thread moves it. Advancing is civil arithmetic on the local date-time, so a fake day
// always has 86400 seconds whatever the host's time zone does.
class FakeClock : public Clock {
 public:
  explicit FakeClock(DateTime start = DateTime{2020, 12, 7, 10, 20, 30});

  DateTime Now() const override;
  std::chrono::system_clock::time_point NowPoint() const override;

  void Set(DateTime time);                       // also clears the fraction of the second
  void Advance(std::chrono::milliseconds step);  // seconds convert; negative steps go back

 private:
  mutable std::mutex mutex_;
  DateTime time_;
  int milliseconds_ = 0;  // 0..999 past time_
};

// A clock that reads a given local time when it is made and then runs on in real time, for
// replaying the schedule from a chosen moment. The elapsed time comes from a monotonic source
// (steady_clock unless a test passes its own).
class OffsetClock : public Clock {
 public:
  using MonotonicSource = std::function<std::chrono::steady_clock::time_point()>;

  explicit OffsetClock(DateTime start, MonotonicSource source = &std::chrono::steady_clock::now);

  DateTime Now() const override;
  std::chrono::system_clock::time_point NowPoint() const override;

 private:
  std::chrono::milliseconds Elapsed() const;

  DateTime start_;
  MonotonicSource source_;
  std::chrono::steady_clock::time_point origin_;
};

}  // namespace grd
