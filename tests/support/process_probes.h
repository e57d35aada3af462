// Looking at processes from a test: bounded waits for something a background thread does, the
// test process's thread count, whether a child is gone for good.
#pragma once

#include <chrono>
#include <functional>

namespace grd::test {

// Polls until cond() holds; false after a generous bound. Proves progress, not timing.
bool Eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::seconds(10));
// The threads of this process, as /proc/self/task lists them.
int ThreadCount();
// Whether the process is gone from /proc: ended and reaped (a zombie still has its entry).
bool Reaped(int pid);
// Ends the process group of a child that leads its own session (as the launcher starts them).
void KillGroup(int pid);

}  // namespace grd::test
