// The one thread that looks after every process the hub starts: it reaps each one when it ends,
// so no zombie stays and nobody waits, and copies what a process writes into its capped log
// file. One thread for any number of processes: a batch file that hangs costs a process, not a
// thread of the hub.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace grd {

// Whether a started process still runs. The monitor marks it ended before it reaps it: once the
// process is gone from /proc, Running() is false.
class ProcessWatch {
 public:
  bool Running() const { return !ended_.load(); }
  void MarkEnded() { ended_.store(true); }

 private:
  std::atomic<bool> ended_{false};
};

// A log file that keeps about the newest `cap` bytes: when it reaches the cap it becomes
// "<name>.1" (replacing the one before) and a new file starts, so a chatty program cannot fill
// the disk (at most two files of about cap bytes) and its latest output is always in <name>.
class CappedLog {
 public:
  // Opens the file for appending; a file already at the cap is first moved to "<name>.1".
  // Null, with the reason in error, when the file cannot be opened.
  static std::unique_ptr<CappedLog> Open(const std::filesystem::path& path, uint64_t cap,
                                         std::string& error);
  ~CappedLog();
  CappedLog(const CappedLog&) = delete;
  CappedLog& operator=(const CappedLog&) = delete;

  // Appends; a failure is said once on standard error and the output is dropped, as output
  // that has nowhere to go must not stop the program that writes it.
  void Write(const char* data, size_t size);

 private:
  CappedLog(std::filesystem::path path, uint64_t cap, int fd, uint64_t size);
  bool Rotate();

  std::filesystem::path path_;
  uint64_t cap_;
  int fd_;
  uint64_t size_;
  bool failed_ = false;
};

class ChildMonitor {
 public:
  // The process's monitor; its thread starts with the first child and lives as long as the
  // process.
  static ChildMonitor& Instance();

  // Takes a child of this process: marks watch ended and reaps the child when it ends. When
  // output is an open pipe end (else -1), what comes through it goes into log until every
  // writer has closed it, which may be after the child ended (a program it left running).
  void Adopt(pid_t pid, std::shared_ptr<ProcessWatch> watch, int output = -1,
             std::unique_ptr<CappedLog> log = nullptr);

 private:
  ChildMonitor();
  class State;
  State* state_;  // never freed: children may end at any time until the process exits
};

}  // namespace grd
