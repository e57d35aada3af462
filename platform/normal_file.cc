/*
 * Opens and inspects files for reading so that no open ever waits on a pipe or device: each open
 * is non-blocking and is followed by an fstat that rejects anything but a regular file with errno
 * set. The link-free variants use the openat2 system call with RESOLVE_NO_SYMLINKS. Once the
 * kernel answers ENOSYS or EPERM, they stop trying for the rest of the process and return -1, so
 * callers take their own route. ReadSmallNormalFile builds on OpenNormalFile, caps what it reads
 * at maxBytes and turns each failure into an errno and a text cause.
 */
#include "platform/normal_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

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
    // errno is saved across close, so the caller sees fstat's error rather than close's.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    // A folder keeps EISDIR so that OpenFailureText can say "is a folder"; every other kind gets
    // kNotANormalFile.
    errno = S_ISDIR(info.st_mode) ? EISDIR : kNotANormalFile;
    return -1;
  }
  // Reads of a normal file never wait, O_NONBLOCK or not: the flag can stay.
  if (status != nullptr) *status = info;
  return fd;
}

namespace {

// Process-wide and shared by all threads; once set, every link-free open returns -1 at once
// without a system call.
std::atomic<bool> openat2Unavailable{false};

int OpenWithoutLinks(int folder, const char* path, uint64_t flags, struct stat* status) {
  if (openat2Unavailable) return -1;
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd;
  do {
    // Called through syscall; RESOLVE_NO_SYMLINKS makes the open fail when any component of the
    // path is a link.
    fd = static_cast<int>(::syscall(SYS_openat2, folder, path, &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOSYS || errno == EPERM) openat2Unavailable = true;  // an old kernel, a filter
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

constexpr uint64_t kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

int OpenNormalFileWithoutLinks(const std::filesystem::path& host, struct stat* status) {
  NoteFile(host);
  return OpenWithoutLinks(AT_FDCWD, host.c_str(), kReadFlags, status);
}

int OpenNormalFileWithoutLinks(int folder, const std::string& below, struct stat* status) {
  if (folder < 0) return -1;
  return OpenWithoutLinks(folder, below.c_str(), kReadFlags, status);
}

bool LookAtNormalFile(int folder, const std::string& below, struct stat* status) {
  if (folder < 0) return false;
  // AT_SYMLINK_NOFOLLOW covers only the last name, so a link there reports itself and fails the
  // regular-file test.
  return ::fstatat(folder, below.c_str(), status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(status->st_mode);
}

std::string FileKindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a link";
  return "neither a file nor a folder";
}

SmallFile ReadSmallNormalFile(const std::filesystem::path& host, size_t maxBytes) {
  SmallFile file;
  const auto fail = [&file](int error, std::string cause) {
    file.bytes.clear();
    file.error = error;
    file.cause = std::move(cause);
    return file;
  };
  const auto kindOf = [&host](int error) -> std::string {
    struct stat info;
    // Reached only after the open failed; when stat still finds a regular file, the open's own
    // error text is used.
    if (::stat(host.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      return "is " + FileKindText(info.st_mode) + ", not a normal file";
    }
    return OpenFailureText(error);
  };
  struct stat info;
  const int fd = OpenNormalFile(host, &info);
  if (fd < 0) {
    const int error = errno;
    // A socket fails the open itself (ENXIO): say what it is all the same.
    return fail(error, error == kNotANormalFile || error == EISDIR || error == ENXIO
                           ? kindOf(error)
                           : std::strerror(error));
  }
  const auto tooLarge = [&](std::optional<uint64_t> size) {
    constexpr size_t kMiB = 1 << 20;
    // For example, maxBytes 2097152 gives "2 MiB" and 1500000 gives "1500000 bytes".
    const std::string limit = maxBytes >= kMiB && maxBytes % kMiB == 0
                                  ? std::to_string(maxBytes / kMiB) + " MiB"
                                  : std::to_string(maxBytes) + " bytes";
    return "is larger than " + limit + (size ? " (" + std::to_string(*size) + " bytes)" : "");
  };
  if (static_cast<uint64_t>(info.st_size) > maxBytes) {
    ::close(fd);
    return fail(EFBIG, tooLarge(static_cast<uint64_t>(info.st_size)));
  }
  // The size is not trusted (a file may grow, a /proc file says 0): one byte more than allowed
  // tells a file that is too large.
  file.bytes.reserve(static_cast<size_t>(info.st_size) + 1);
  char buffer[65536];
  // With maxBytes 10 the loop reads at most 11 bytes; an eleventh byte ends the loop, and the
  // check after it refuses the file.
  while (file.bytes.size() <= maxBytes) {
    // want is capped so the total never passes maxBytes + 1.
    const size_t want = std::min(sizeof buffer, maxBytes + 1 - file.bytes.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail(error, std::strerror(error));
    }
    if (n == 0) break;
    file.bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (file.bytes.size() > maxBytes) return fail(EFBIG, tooLarge(std::nullopt));
  return file;
}

std::string OpenFailureText(int error) {
  if (error == kNotANormalFile) return "not a normal file (a pipe, a device or a socket)";
  if (error == EISDIR) return "is a folder";
  return std::strerror(error);
}

}  // namespace grd
