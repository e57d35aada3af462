/*
 * Implements three clocks behind one interface: the host's clock, a fake clock that moves only
 * when told, and an offset clock that starts at a given date-time and runs on from a monotonic
 * source. Each reports the date-time to the second, plus a system_clock point that keeps the
 * fraction of a second.
 */
#include "platform/clock.h"

namespace grd {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// The date-time's time_t plus a millisecond span; spans over a second carry into it, so a start
// plus 2500 ms gives a point 2.5 s later.
system_clock::time_point PointOf(const DateTime& time, milliseconds fraction) {
  return system_clock::from_time_t(time.ToTimeT()) + fraction;
}

}  // namespace

Clock::~Clock() = default;

DateTime SystemClock::Now() const {
  // Whole seconds, truncated: Now() never runs ahead of NowPoint().
  const auto seconds = std::chrono::floor<std::chrono::seconds>(NowPoint());
  return DateTime::FromTimeT(system_clock::to_time_t(seconds));
}

system_clock::time_point SystemClock::NowPoint() const { return system_clock::now(); }

FakeClock::FakeClock(DateTime start) : time_(start) {}

DateTime FakeClock::Now() const {
  std::lock_guard lock(mutex_);
  return time_;
}

system_clock::time_point FakeClock::NowPoint() const {
  std::lock_guard lock(mutex_);
  return PointOf(time_, milliseconds(milliseconds_));
}

void FakeClock::Set(DateTime time) {
  std::lock_guard lock(mutex_);
  time_ = time;
  milliseconds_ = 0;
}

void FakeClock::Advance(milliseconds step) {
  std::lock_guard lock(mutex_);
  // Milliseconds carry into seconds with a floor. For example, 300 ms held and a step of -500 ms
  // give a total of -200, so seconds is -1 and rest is 800.
  const int64_t total = milliseconds_ + step.count();
  int64_t seconds = total / 1000;
  int64_t rest = total % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  time_ = time_.AddSeconds(seconds);
  milliseconds_ = static_cast<int>(rest);
}

OffsetClock::OffsetClock(DateTime start, MonotonicSource source)
    : start_(start), source_(std::move(source)), origin_(source_()) {}

milliseconds OffsetClock::Elapsed() const {
  const auto elapsed = std::chrono::duration_cast<milliseconds>(source_() - origin_);
  // A difference below zero is held at zero, so the clock never reads earlier than start_.
  return elapsed < milliseconds(0) ? milliseconds(0) : elapsed;
}

DateTime OffsetClock::Now() const {
  // duration_cast truncates, so Now() is NowPoint() without its fraction; 1999 ms elapsed gives 1
  // second.
  return start_.AddSeconds(std::chrono::duration_cast<std::chrono::seconds>(Elapsed()).count());
}

system_clock::time_point OffsetClock::NowPoint() const { return PointOf(start_, Elapsed()); }

}  // namespace grd
