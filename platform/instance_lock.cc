/*
 * Takes the single-instance lock. The constructor opens the file without following a link or
 * waiting, checks that it is a regular file, tries a non-blocking exclusive flock and, on success,
 * writes its own pid. When another process holds the lock, it reads that holder's pid and closes
 * the file. The descriptor stays open only while the lock is held, and the destructor's close
 * releases it.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/normal_file.h"

namespace grd {
namespace {

pid_t ReadPid(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  pid_t pid = 0;
  // Parses only leading digits, so the newline ends the number; an empty or non-numeric file gives
  // 0, which the caller takes as not yet written.
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
    pid = pid * 10 + (text[i] - '0');
  }
  return pid;
}

}  // namespace

std::string InstanceLock::NotANormalFile(unsigned mode) const {
  return file_.string() + " is " + FileKindText(static_cast<mode_t>(mode)) +
         ", not a normal file; the lock must be one (remove it: the next start makes it)";
}

InstanceLock::InstanceLock(std::filesystem::path file) : file_(std::move(file)) {
  // Without waiting: a pipe in the lock's place would hold the open until something writes it.
  fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
               0644);
  if (fd_ < 0) {
    const int error = errno;
    struct stat info;
    // These errors suggest something other than a normal file sits there (a folder, a link refused
    // by O_NOFOLLOW, a socket); lstat then names its kind.
    if ((error == EISDIR || error == ENXIO || error == ELOOP) &&
        ::lstat(file_.c_str(), &info) == 0) {
      error_ = NotANormalFile(info.st_mode);
    } else {
      error_ = "cannot open " + file_.string() + ": " + std::strerror(error);
    }
    return;
  }
  struct stat info;
  const bool known = ::fstat(fd_, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    error_ = known ? NotANormalFile(info.st_mode)
                   : "cannot open " + file_.string() + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    held_ = true;
    // The previous holder's pid is replaced by ours.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first stops a shorter pid from leaving digits of a longer old one behind.
    if (::ftruncate(fd_, 0) != 0 ||
        ::pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      error_ = "cannot write the pid into " + file_.string() + ": " + std::strerror(errno);
    }
    return;
  }
  if (errno != EWOULDBLOCK) {
    error_ = "cannot lock " + file_.string() + ": " + std::strerror(errno);
    return;
  }
  // The holder writes its pid right after taking the lock; give it a moment to do so.
  for (int i = 0; i < 20 && (holder_ = ReadPid(fd_)) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd_);
  fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace grd
