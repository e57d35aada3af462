// The hub as a service of Type=notify: start-up done, the watchdog fed from the ticking thread,
// the last cycle's summary as the status, the stop. Without NOTIFY_SOCKET it says nothing.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace grd {

// When the watchdog is due: at most every half interval.
class WatchdogPace {
 public:
  explicit WatchdogPace(std::chrono::microseconds interval) : interval_(interval) {}
  // True at the first call and then once half the interval has passed since the last true.
  bool Due(std::chrono::steady_clock::time_point now);

 private:
  std::chrono::microseconds interval_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

class SystemdNotifier {
 public:
  SystemdNotifier();  // the watchdog's interval from WATCHDOG_USEC (WatchdogSec)

  void Ready(const std::string& status);
  void Status(const std::string& status);  // any thread
  void Watchdog();                         // after every tick; sends only when due
  void Stopping();

 private:
  std::mutex mutex_;
  std::optional<WatchdogPace> pace_;  // none: no watchdog asked for
};

}  // namespace grd
