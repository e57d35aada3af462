/*
 * Reaps the hub's child processes and copies their output pipes into size-capped log files from a
 * single background thread. Adopt, called on any thread, queues the child with its pidfd and its
 * non-blocking pipe end under a mutex, then wakes the thread through an eventfd. The thread,
 * started by the first Adopt, moves queued entries into its own lists and polls the eventfd, each
 * pidfd and each pipe. It drains output before it reaps, and it drops streams and children once
 * they end. CappedLog counts the bytes it writes and moves its file to a ".1" name when the count
 * reaches the cap.
 */
#include "platform/child_monitor.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace grd {
namespace {

// Append mode keeps every write at the file's end, and close-on-exec keeps the log descriptor out
// of later children.
constexpr int kAppend = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
// Without a pidfd (an old kernel) an ended child is looked for this often.
constexpr int kPollWithoutPidfdMs = 100;

// Through syscall: Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The path with ".1" appended; for example, "run.log" becomes "run.log.1", and rename replaces any
// earlier file of that name.
std::filesystem::path Rotated(const std::filesystem::path& path) {
  return std::filesystem::path(path.string() + ".1");
}

}  // namespace

std::unique_ptr<CappedLog> CappedLog::Open(const std::filesystem::path& path, uint64_t cap,
                                           std::string& error) {
  int fd = open(path.c_str(), kAppend, 0644);
  struct stat st {};
  // A file already at or past the cap is rotated before any write, so the new log starts empty. If
  // that rename fails, fd becomes -1 and the open is reported as failed.
  if (fd >= 0 && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= cap) {
    close(fd);
    fd = std::rename(path.c_str(), Rotated(path).c_str()) == 0
             ? open(path.c_str(), kAppend | O_TRUNC, 0644)
             : -1;
    st.st_size = 0;
  }
  if (fd < 0) {
    // errno comes from whichever call failed last: the first open, the rename or the second open.
    error = path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  // size_ starts at the file's existing length, so the cap also counts what earlier output left in
  // it.
  return std::unique_ptr<CappedLog>(new CappedLog(path, cap, fd, st.st_size));
}

CappedLog::CappedLog(std::filesystem::path path, uint64_t cap, int fd, uint64_t size)
    : path_(std::move(path)), cap_(cap), fd_(fd), size_(size) {}

CappedLog::~CappedLog() {
  if (fd_ >= 0) close(fd_);
}

void CappedLog::Write(const char* data, size_t size) {
  // Partial writes advance data and size_. After a failed rotation fd_ stays -1, so every later
  // call drops its data.
  while (size > 0 && fd_ >= 0) {
    const ssize_t n = write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Only the first failure is printed; failed_ is never cleared, so later failures stay
      // silent.
      if (!failed_) fmt::print(stderr, "ERROR {}: {}\n", path_.string(), std::strerror(errno));
      failed_ = true;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
  // Rotation follows the write that reaches the cap, so a file can pass the cap by up to one
  // write. For example, with a cap of 1000 and size 990, a 64-byte chunk makes 1054 before
  // rotation.
  if (size_ >= cap_ && fd_ >= 0 && !Rotate()) {
    fmt::print(stderr, "ERROR {}: cannot start a new log: {}\n", path_.string(),
               std::strerror(errno));
  }
}

bool CappedLog::Rotate() {
  close(fd_);
  fd_ = -1;  // a log that cannot be rotated takes no more output: the cap holds
  if (std::rename(path_.c_str(), Rotated(path_).c_str()) != 0) return false;
  fd_ = open(path_.c_str(), kAppend | O_TRUNC, 0644);
  // size_ is reset even when the open fails; Write then stops at fd_ < 0.
  size_ = 0;
  return fd_ >= 0;
}

class ChildMonitor::State {
 public:
  // Non-blocking, so the read after poll cannot stall; close-on-exec keeps the eventfd out of
  // children.
  State() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void Adopt(pid_t pid, std::shared_ptr<ProcessWatch> watch, int output,
             std::unique_ptr<CappedLog> log) {
    // PidfdOpen gives -1 when the kernel has no pidfd_open; Run then checks this child on a timer.
    Child child{pid, PidfdOpen(pid), std::move(watch)};
    {
      std::lock_guard lock(mutex_);
      // The thread starts once, under the lock, with the first Adopt. It captures this, and the
      // State is never freed.
      if (!running_) std::thread([this] { Run(); }).detach();
      running_ = true;
      incoming_.push_back(std::move(child));
      if (output >= 0) {
        // The pipe end is made non-blocking so that Drain gets EAGAIN instead of stalling the one
        // thread that serves every child.
        fcntl(output, F_SETFL, fcntl(output, F_GETFL) | O_NONBLOCK);
        incomingStreams_.push_back({output, std::move(log)});
      }
    }
    // Written after the lock is released. It wakes a poll that may be waiting without a timeout,
    // so the new child and stream are watched at once.
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
  }

 private:
  struct Child {
    pid_t pid;
    int pidfd;  // -1 when the kernel gives none
    std::shared_ptr<ProcessWatch> watch;
  };
  struct Stream {
    int fd;
    std::unique_ptr<CappedLog> log;  // null: the output is read and dropped
  };

  // Marks the child ended and reaps it once it has ended; true when it is gone.
  static bool Reap(Child& child) {
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped: the watch is marked ended while the pid still exists, and
    // only then does waitpid reap it.
    const int rc = waitid(P_PID, child.pid, &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == 0) return false;  // still running
    // An interrupted waitid counts as still running, and the child is looked at again in a later
    // round.
    if (rc < 0 && errno == EINTR) return false;
    // ECHILD: someone else reaped it; it has ended all the same.
    if (child.watch) child.watch->MarkEnded();
    int status = 0;
    // waitpid runs only when waitid succeeded; after ECHILD there is nothing left to reap. The
    // empty loop retries on EINTR.
    while (rc == 0 && waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (child.pidfd >= 0) close(child.pidfd);
    return true;
  }

  // Copies one read's worth; false when the stream has ended.
  bool Drain(Stream& stream) {
    const ssize_t n = read(stream.fd, buffer_.data(), buffer_.size());
    if (n > 0) {
      if (stream.log) stream.log->Write(buffer_.data(), static_cast<size_t>(n));
      return true;
    }
    // EAGAIN and EINTR keep the stream for a later read. Zero (every writer closed) or any other
    // error closes the descriptor, and the stream is dropped.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    close(stream.fd);
    return false;
  }

  void Run() {
    std::vector<Child> children;
    std::vector<Stream> streams;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        // Moved under the lock into the thread's own lists, so polling, reading and reaping run
        // without the mutex.
        for (auto& c : incoming_) children.push_back(std::move(c));
        for (auto& s : incomingStreams_) streams.push_back(std::move(s));
        incoming_.clear();
        incomingStreams_.clear();
      }
      fds.clear();
      // Slot 0 is the eventfd, then one slot per child in list order, then one per stream; the
      // index arithmetic below depends on this layout.
      fds.push_back({wake_, POLLIN, 0});
      bool withoutPidfd = false;
      for (const Child& c : children) {
        fds.push_back({c.pidfd, POLLIN, 0});  // a negative fd is passed over by poll
        withoutPidfd |= c.pidfd < 0;
      }
      for (const Stream& s : streams) fds.push_back({s.fd, POLLIN, 0});
      // The 100 ms timeout applies only while some child lacks a pidfd; otherwise poll waits for
      // an event. A failed poll, such as one hit by EINTR, starts the round again.
      if (poll(fds.data(), fds.size(), withoutPidfd ? kPollWithoutPidfdMs : -1) < 0) continue;

      uint64_t count = 0;
      // Reading the eventfd resets its counter so that it stops reporting readable.
      if (fds[0].revents) (void)!read(wake_, &count, sizeof count);
      // Output first: what a child wrote just before it ended lands before it is forgotten.
      size_t at = 1 + children.size();
      // Stream slots start after the child slots. Each stream with an event gets one read per
      // round, and `at` advances once per predicate call, so slots stay matched to streams.
      std::erase_if(streams, [&](Stream& s) { return fds[at++].revents && !Drain(s); });
      at = 1;
      std::erase_if(children, [&](Child& c) {
        // A child without a pidfd gets no event when it ends, so it is checked every round.
        const bool look = c.pidfd < 0 || fds[at].revents;
        ++at;
        return look && Reap(c);
      });
    }
  }

  std::mutex mutex_;
  std::vector<Child> incoming_;
  std::vector<Stream> incomingStreams_;
  bool running_ = false;
  const int wake_;
  // One 64 KiB buffer shared by every stream; only the monitor thread touches it.
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
};

ChildMonitor::ChildMonitor() : state_(new State) {}

ChildMonitor& ChildMonitor::Instance() {
  // Allocated once and never deleted, so the detached thread never finds its State destroyed at
  // exit.
  static ChildMonitor* const monitor = new ChildMonitor;
  return *monitor;
}

void ChildMonitor::Adopt(pid_t pid, std::shared_ptr<ProcessWatch> watch, int output,
                         std::unique_ptr<CappedLog> log) {
  state_->Adopt(pid, std::move(watch), output, std::move(log));
}

}  // namespace grd
