// When the tick starts the minute cycle: at second 5 of every minute, and, when the host was
// too busy to tick during second 5, at the first later tick of the same minute, once.
#pragma once

#include <cstdint>

#include "platform/date_time.h"

namespace grd {

class MinuteSchedule {
 public:
  // The time the hub started: a minute whose second 5 passed before it is not caught up.
  explicit MinuteSchedule(const DateTime& startedAt) : lastTick_(startedAt.SecondSerial()) {}

  // Whether the tick at `now` starts the minute cycle.
  bool Due(const DateTime& now) {
    const int64_t at = now.SecondSerial();
    const int64_t second5 = at - (at % 60 + 60) % 60 + 5;
    const bool due = at >= second5 && lastTick_ < second5;
    lastTick_ = at;
    return due;
  }

 private:
  int64_t lastTick_;
};

}  // namespace grd
