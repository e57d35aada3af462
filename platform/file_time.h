// Whether a file's modification time can vouch for its content: file systems stamp times from a
// clock that moves in ticks, so a change made within the tick of the last one may carry the same
// time. A time well in the past at the moment of looking is safe to compare later.
#pragma once

#include <ctime>

namespace grd {

// True when `modified` lay far enough in the past when this is called (a few ticks of a local
// file system; three seconds for times without a fraction, as file systems that count whole
// seconds give).
bool TimeIsSettled(const timespec& modified);

}  // namespace grd
