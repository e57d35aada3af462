/*
 * Holds the process's one PublishCounters, a function-local static built on first use.
 */
#include "platform/publish_counters.h"

namespace grd {

PublishCounters& Published() {
  static PublishCounters counters;
  return counters;
}

}  // namespace grd
