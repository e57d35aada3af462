/*
 * Starts programs in two ways. The system launcher spawns a real child with posix_spawnp and hands
 * its pid, a new ProcessWatch and the reading end of its output pipe to the ChildMonitor
 * singleton, which reaps the child and copies its output into the capped log. The fake launcher
 * records each call under its mutex and returns a watch that has either ended already or stays in
 * running_ until EndAll. On failure both return started false with error set.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace grd {

StartResult SystemProcessLauncher::Start(const std::vector<std::string>& argv,
                                         const std::filesystem::path& workingDir,
                                         const std::filesystem::path& log) {
  StartResult result;
  if (argv.empty() || argv.front().empty()) {
    result.error = "no program given";
    return result;
  }
  std::unique_ptr<CappedLog> capped;
  int output[2] = {-1, -1};
  // The log opens before the pipe is made, so a log that cannot be opened returns before any
  // descriptor exists.
  if (!log.empty()) {
    capped = CappedLog::Open(log, logCap_, result.error);
    if (!capped) {
      result.error = "cannot open its log " + result.error;
      return result;
    }
    // Both ends are close-on-exec, so neither leaks into the child as it stands; dup2 below gives
    // the child copies without that flag as its standard output and error.
    if (pipe2(output, O_CLOEXEC) != 0) {
      result.error = std::string("cannot make its output pipe: ") + std::strerror(errno);
      return result;
    }
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawnp takes char* const[]; the strings are not written and outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output[1] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  }
  if (!workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  }
  // A session of its own: a Ctrl-C meant for the hub does not reach the programs it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  pid_t pid = -1;
  // posix_spawnp returns its error number instead of setting errno, which is why strerror takes rc
  // below.
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // Once the parent's copy is closed, the monitor's read reaches end of file when the child and
  // anything it started close their copies.
  if (output[1] >= 0) close(output[1]);  // the child holds the only writing end now
  if (rc != 0) {
    if (output[0] >= 0) close(output[0]);
    result.error = argv.front() + ": " + std::strerror(rc);
    return result;
  }
  auto watch = std::make_shared<ProcessWatch>();
  // From here the monitor owns the reading end and the log; this function keeps only a shared
  // watch.
  ChildMonitor::Instance().Adopt(pid, watch, output[0], std::move(capped));
  result.started = true;
  result.pid = pid;
  result.watch = std::move(watch);
  return result;
}

StartResult FakeProcessLauncher::Start(const std::vector<std::string>& argv,
                                       const std::filesystem::path& workingDir,
                                       const std::filesystem::path& log) {
  std::lock_guard lock(mutex_);
  calls_.push_back({argv, workingDir, log});
  StartResult result;
  if (!failure_.empty()) {
    result.error = failure_;
    return result;
  }
  auto watch = std::make_shared<ProcessWatch>();
  // With KeepRunning set, the watch stays running until EndAll marks it ended.
  if (keepRunning_) {
    running_.push_back(watch);
  } else {
    watch->MarkEnded();
  }
  result.started = true;
  // No real process exists, so the pid is 0 rather than the -1 of a failed start.
  result.pid = 0;
  result.watch = std::move(watch);
  return result;
}

std::vector<FakeProcessLauncher::Call> FakeProcessLauncher::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeProcessLauncher::FailWith(std::string reason) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(reason);
}

void FakeProcessLauncher::KeepRunning(bool keep) {
  std::lock_guard lock(mutex_);
  keepRunning_ = keep;
}

void FakeProcessLauncher::EndAll() {
  std::lock_guard lock(mutex_);
  for (const auto& watch : running_) watch->MarkEnded();
  running_.clear();
}

}  // namespace grd
