// The real binary as a child process of a test: started with its output in a log file, waited
// for a bounded time (a hub that hangs fails the test instead of holding the suite).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace grd::test {

// A wait longer than this is a hub that hangs.
inline constexpr std::chrono::seconds kHubWaitLimit{60};

// Starts GRD_HUB_BINARY with the arguments, its standard output and error in `log`, with this
// process's environment less what a service manager may have set for it (NOTIFY_SOCKET,
// WATCHDOG_*, JOURNAL_STREAM), plus `extra` ("NAME=value"). -1 when it could not be started.
pid_t StartHub(std::vector<std::string> args, const std::filesystem::path& log,
               const std::vector<std::string>& extra = {});

// Waits for the process to end: its exit status, or -1 when it was killed or had to be.
int WaitForHub(pid_t pid);

}  // namespace grd::test
