/*
 * Sends systemd notifications through sd_notify and paces the watchdog: the constructor reads the
 * watchdog interval once, and Watchdog asks WatchdogPace, under a mutex, whether a ping is due.
 */
#include "service/systemd_notify.h"

#include <systemd/sd-daemon.h>

namespace grd {

bool WatchdogPace::Due(std::chrono::steady_clock::time_point now) {
  // last_ moves only when the answer is true. With a 30 s interval, a call 10 s after the last
  // true gets false, and one at 16 s gets true.
  if (last_ && now - *last_ < interval_ / 2) return false;
  last_ = now;
  return true;
}

SystemdNotifier::SystemdNotifier() {
  uint64_t usec = 0;
  // pace_ is set only when systemd asked for a watchdog and gave a nonzero interval; otherwise
  // Watchdog returns at once.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    pace_.emplace(std::chrono::microseconds(usec));
  }
}

void SystemdNotifier::Ready(const std::string& status) {
  sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void SystemdNotifier::Status(const std::string& status) {
  sd_notify(0, ("STATUS=" + status).c_str());
}

void SystemdNotifier::Watchdog() {
  if (!pace_) return;
  {
    // The lock covers only the check and update of last_, so a slow sd_notify never holds other
    // callers.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pace_->Due(std::chrono::steady_clock::now())) return;
  }
  sd_notify(0, "WATCHDOG=1");
}

void SystemdNotifier::Stopping() { sd_notify(0, "STOPPING=1\nSTATUS=stopping"); }

}  // namespace grd
