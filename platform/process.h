// Starting outside programs (batch files, the watchdog, the browser): detached, never waited for,
// always reaped so that no zombie is left behind.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace grd {

struct StartResult {
  bool started = false;
  int pid = -1;
  std::string error;  // why the program could not be started
};

// The seam through which the hub starts programs; tests use FakeProcessLauncher.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts argv[0] (searched in PATH when it has no slash) with the given arguments in
  // workingDir (empty: the hub's own). Returns at once; the program's result is never examined.
  virtual StartResult Start(const std::vector<std::string>& argv,
                            const std::filesystem::path& workingDir = {}) = 0;
};

// Starts real processes. Each child runs in a session of its own with standard input from
// /dev/null, and a detached thread waits for it so that it is reaped when it ends.
class SystemProcessLauncher final : public ProcessLauncher {
 public:
  StartResult Start(const std::vector<std::string>& argv,
                    const std::filesystem::path& workingDir = {}) override;
};

// Records what would have been started.
class FakeProcessLauncher final : public ProcessLauncher {
 public:
  struct Call {
    std::vector<std::string> argv;
    std::filesystem::path workingDir;
  };

  StartResult Start(const std::vector<std::string>& argv,
                    const std::filesystem::path& workingDir = {}) override;

  std::vector<Call> calls() const;
  // Makes every later start fail with this reason (empty: succeed again).
  void FailWith(std::string reason);

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::string failure_;
};

}  // namespace grd
