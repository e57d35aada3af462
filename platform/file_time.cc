/*
 * Judges a time's age against the realtime clock: it must be older than 50 ms, or three seconds
 * when it has no fraction.
 */
#include "platform/file_time.h"

#include <cstdint>

namespace grd {

bool TimeIsSettled(const timespec& modified) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t ageNs = (static_cast<int64_t>(now.tv_sec) - modified.tv_sec) * 1'000'000'000LL +
                        (now.tv_nsec - modified.tv_nsec);
  const int64_t marginNs = modified.tv_nsec == 0 ? 3'000'000'000LL : 50'000'000LL;
  return ageNs > marginNs;
}

}  // namespace grd
