#include "core/headless_loop.h"

#include <chrono>
#include <thread>

namespace grd {

void RunHeadless(Hub& hub, const Clock& clock, const std::atomic<bool>& stop,
                 std::atomic<bool>* reload, const std::function<void()>& afterTick) {
  using namespace std::chrono;
  constexpr auto kStep = milliseconds(200);  // the marquee's interval
  auto lastSecond = floor<seconds>(clock.NowPoint());
  while (!stop) {
    // Sleep to the next 200 ms boundary of the clock, so ticks land just after each second
    // boundary instead of drifting.
    const auto now = clock.NowPoint();
    const auto next = floor<milliseconds>(now - now.time_since_epoch() % kStep) + kStep;
    std::this_thread::sleep_for(next - now);
    if (stop) break;
    if (reload != nullptr && reload->exchange(false)) hub.ReloadSiteFile();
    const auto second = floor<seconds>(clock.NowPoint());
    if (second != lastSecond) {
      lastSecond = second;
      hub.Tick();
      if (afterTick) afterTick();
    }
    hub.MarqueeStep();
  }
  hub.RequestStop();  // the caller waits for the cycle in progress, a bounded time
}

}  // namespace grd
