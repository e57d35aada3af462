/*
 * Test probes built on /proc and signals. Eventually polls a condition every 10 ms until a
 * steady-clock deadline. ThreadCount counts the entries of /proc/self/task, Reaped looks for a
 * pid's /proc entry, and KillGroup signals a whole process group.
 */
#include "tests/support/process_probes.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace grd::test {

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check after the deadline, so a condition that turns true during the final sleep still
  // counts.
  return cond();
}

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

bool Reaped(int pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

void KillGroup(int pid) {
  // The negative pid makes kill signal the group led by pid; pid 0 is skipped because kill(0)
  // would signal the test's own group.
  if (pid > 0) kill(-pid, SIGKILL);
}

}  // namespace grd::test
