#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace grd {
namespace {

// Waits for the child on a thread of its own, so the caller never blocks and no zombie stays.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

StartResult SystemProcessLauncher::Start(const std::vector<std::string>& argv,
                                         const std::filesystem::path& workingDir) {
  StartResult result;
  if (argv.empty() || argv.front().empty()) {
    result.error = "no program given";
    return result;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  }
  // A session of its own: a Ctrl-C meant for the hub does not reach the programs it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.error = argv.front() + ": " + std::strerror(rc);
    return result;
  }
  ReapInBackground(pid);
  result.started = true;
  result.pid = pid;
  return result;
}

StartResult FakeProcessLauncher::Start(const std::vector<std::string>& argv,
                                       const std::filesystem::path& workingDir) {
  std::lock_guard lock(mutex_);
  calls_.push_back({argv, workingDir});
  StartResult result;
  if (!failure_.empty()) {
    result.error = failure_;
    return result;
  }
  result.started = true;
  result.pid = 0;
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

}  // namespace grd
