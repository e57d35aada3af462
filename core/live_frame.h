// What the window shows, as the tick left it: the production panels, the clock line, the plants'
// states and the marquee's text. The tick publishes a copy at its end (and a paging click after
// its page); the web's live view reads the last copy from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/production_panel.h"
#include "feeds/plant_status.h"
#include "platform/date_time.h"

namespace grd {

struct LiveFrame {
  DateTime now;  // the hub's clock when the frame was taken
  std::string clockLine;
  ProductionPanel panel;
  // The colour each plant feed's current-capacity cell gets on the even seconds (late or
  // expired); white when on time. The window shows it every other second: it blinks.
  std::array<uint32_t, kPanelCells> feedColour{};
  PlantStates plantState;
  std::string marqueeText;  // the plants' running text, without the leading blanks
};

class LiveFrames {
 public:
  void Publish(LiveFrame frame) {
    auto shared = std::make_shared<const LiveFrame>(std::move(frame));
    std::lock_guard lock(mutex_);
    last_ = std::move(shared);
  }
  // The last frame; null before the first tick.
  std::shared_ptr<const LiveFrame> Last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const LiveFrame> last_;
};

}  // namespace grd
