// Starting outside programs (batch files, the watchdog, the browser): detached, never waited for,
// always reaped so that no zombie is left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/child_monitor.h"

namespace grd {

struct StartResult {
  bool started = false;
  int pid = -1;
  std::string error;                          // why the program could not be started
  std::shared_ptr<const ProcessWatch> watch;  // null when not started

  // Whether the started program still runs.
  bool Running() const { return watch && watch->Running(); }
};

// The seam through which the hub starts programs; tests use FakeProcessLauncher.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts argv[0] (searched in PATH when it has no slash) with the given arguments in
  // workingDir (empty: the hub's own). Returns at once; the program's result is never examined.
  // With a log file, the program's standard output and standard error go there, capped (see
  // SystemProcessLauncher); without, it shares the hub's.
  virtual StartResult Start(const std::vector<std::string>& argv,
                            const std::filesystem::path& workingDir = {},
                            const std::filesystem::path& log = {}) = 0;
};

// Starts real processes. Each child runs in a session of its own (its process group id is its
// pid) with standard input from /dev/null. The process's one ChildMonitor thread reaps every
// child and copies a logged child's output from a pipe into its CappedLog: the program writes
// as much as it likes, and the file stays near the cap. A file limit on the child instead would
// also cut the files a batch file exists to write.
class SystemProcessLauncher final : public ProcessLauncher {
 public:
  static constexpr uint64_t kLogCap = 1024 * 1024;

  explicit SystemProcessLauncher(uint64_t logCap = kLogCap) : logCap_(logCap) {}

  StartResult Start(const std::vector<std::string>& argv,
                    const std::filesystem::path& workingDir = {},
                    const std::filesystem::path& log = {}) override;

 private:
  uint64_t logCap_;
};

// Records what would have been started. Its programs end at once unless told to keep running.
class FakeProcessLauncher final : public ProcessLauncher {
 public:
  struct Call {
    std::vector<std::string> argv;
    std::filesystem::path workingDir;
    std::filesystem::path log;
  };

  StartResult Start(const std::vector<std::string>& argv,
                    const std::filesystem::path& workingDir = {},
                    const std::filesystem::path& log = {}) override;

  std::vector<Call> calls() const;
  // Makes every later start fail with this reason (empty: succeed again).
  void FailWith(std::string reason);
  // Programs started from now on keep running until EndAll (false: they end at once again).
  void KeepRunning(bool keep);
  // Every program started so far ends.
  void EndAll();

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::string failure_;
  bool keepRunning_ = false;
  std::vector<std::shared_ptr<ProcessWatch>> running_;
};

}  // namespace grd
