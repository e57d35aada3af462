#include "platform/normal_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <cstring>

#include "platform/work_note.h"

namespace grd {

int OpenNormalFile(const std::filesystem::path& host, struct stat* status, bool followLink) {
  NoteFile(host);
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = ::open(host.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(info.st_mode) ? EISDIR : kNotANormalFile;
    return -1;
  }
  // Reads of a normal file never wait, O_NONBLOCK or not: the flag can stay.
  if (status != nullptr) *status = info;
  return fd;
}

int OpenNormalFileWithoutLinks(const std::filesystem::path& host, struct stat* status) {
  static std::atomic<bool> unavailable{false};
  if (unavailable) return -1;
  NoteFile(host);
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOSYS || errno == EPERM) unavailable = true;  // an old kernel, a filter
    return -1;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (status != nullptr) *status = info;
  return fd;
}

std::string OpenFailureText(int error) {
  if (error == kNotANormalFile) return "not a normal file (a pipe, a device or a socket)";
  if (error == EISDIR) return "is a folder";
  return std::strerror(error);
}

}  // namespace grd
