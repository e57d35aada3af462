/*
 * Spawns the hub binary as a child process with a filtered copy of this process's environment and
 * its standard output and error sent to a log file. WaitForHub then polls for that child's end
 * within kHubWaitLimit and kills it past that. The pid StartHub returns is what WaitForHub reaps.
 */
#include "tests/app/hub_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace grd::test {

pid_t StartHub(std::vector<std::string> args, const std::filesystem::path& log,
               const std::vector<std::string>& extra) {
  // argv[0] must be the binary's path, because posix_spawn below takes the path to run from
  // argv[0].
  args.insert(args.begin(), GRD_HUB_BINARY);
  std::vector<char*> argv;
  // These pointers point into the strings of args, so args must not be resized or destroyed before
  // posix_spawn has run.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Dropping these keeps the child from notifying, feeding a watchdog or writing journal
    // priorities for the test runner's own service manager; a test passes its own through extra.
    if (text.starts_with("NOTIFY_SOCKET=") || text.starts_with("WATCHDOG_") ||
        text.starts_with("JOURNAL_STREAM=")) {
      continue;
    }
    environment.push_back(text);
  }
  // Entries of extra come after the inherited ones, so a name present in both appears twice.
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's descriptor 1 is the log, created or emptied; the dup2 then points descriptor 2 at
  // the same open file, so both streams share one offset.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawn does not search PATH, and its nonzero result is an error number, which is mapped
  // to -1.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

int WaitForHub(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kHubWaitLimit;
  int status = 0;
  // WNOHANG returns 0 while the child still runs; polling every 20 ms lets the deadline be checked
  // between tries.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "pid " << pid << " did not end; killed";
      kill(pid, SIGKILL);
      // The blocking wait reaps the killed child so it does not stay a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A death by signal, such as the SIGKILL above, gives -1 instead of an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace grd::test
