// One hub per site: an exclusive lock (flock) on a file in the working folder, held for the
// hub's whole life. The file holds the holder's pid, so a second hub can say who runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace grd {

class InstanceLock {
 public:
  // Takes the lock on `file` (made when missing) without waiting; held() says whether it was
  // taken. Only a normal file serves: anything else there (a pipe, a folder, a link) is an
  // error() that says what it is, and is not waited on. The descriptor is close-on-exec: programs
  // the hub starts do not inherit the lock.
  explicit InstanceLock(std::filesystem::path file);
  ~InstanceLock();  // releases the lock; the file stays (removing it would race a new holder)
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  bool held() const { return held_; }
  // The pid the holder wrote, when another holds the lock; 0 when it has not written one yet.
  pid_t holder() const { return holder_; }
  // Why the lock could not be tried (the file cannot be opened or locked), or why the pid
  // could not be written; empty otherwise.
  const std::string& error() const { return error_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::string NotANormalFile(unsigned mode) const;

  std::filesystem::path file_;
  int fd_ = -1;
  bool held_ = false;
  pid_t holder_ = 0;
  std::string error_;
};

}  // namespace grd
