// Copy jobs: what the system's copy command lines ("<src>\*D.mdb <dst>\*D.mdb /D /Y /Q",
// "<src>\*.* <dst>\*.* /Y /Q /D:12-07-20") do, run on a background thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/date_time.h"
#include "platform/paths.h"

namespace grd {

struct CopyJob {
  std::string sourceFolder;              // Windows form, without the wildcard
  std::string pattern;                   // wildcard of the source names: "*D.mdb", "*.*"
  std::string destFolder;                // Windows form; copies keep the source names
  bool onlyNewer = false;                // /D: only files newer than the copy already there
  std::optional<DateTime> changedSince;  // /D:mm-dd-yy: only files changed on or after that day
  bool overwrite = false;  // /Y: replace existing copies; without it an existing copy is kept
  bool quiet = false;      // /Q: do not report each file copied
};

// Reads "<source>\<wildcard> <destination>[\<wildcard>] [/D | /D:mm-dd-yy] [/Y] [/Q]" (switches
// in any order and letter case). Throws std::invalid_argument naming what is wrong.
CopyJob ParseCopyCommand(std::string_view commandLine);

// Windows wildcard match of a file name, ignoring case: "*" any run, "?" one character; "*.*"
// matches every name, with or without a dot.
bool MatchesWildcard(std::string_view name, std::string_view pattern);

struct CopyReport {
  int copied = 0;
  int skipped = 0;
  std::vector<std::string> failures;
};

// Receives what a copy job has to say: failures (always) and, without /Q, each file copied.
using CopySink = std::function<void(const std::string& message, bool failure)>;

// Runs one copy now, on the calling thread. Only normal files lying directly in the source
// folder take part. Each file goes through a temporary file in the destination folder and a
// rename, and keeps its source modification time (so /D compares like with like). A missing
// destination folder is created. A file that cannot be copied is reported and the rest go on.
// Each folder is walked once (names and their status); a copy's name is matched in the
// destination's walk as the resolver matches names (exact, else the one equal without regard to
// case), and only where the walk cannot answer so is the path resolved.
CopyReport RunCopy(const CopyJob& job, const PathResolver& resolver, const CopySink& sink = {});

// One background thread that runs the copy jobs handed to it, in order. The caller never
// waits, except through WaitIdle (the one-shot cycle command waits for what it started).
class CopyJobRunner {
 public:
  CopyJobRunner(const PathResolver& resolver, CopySink sink);
  ~CopyJobRunner();  // finishes the queued jobs, then stops
  CopyJobRunner(const CopyJobRunner&) = delete;
  CopyJobRunner& operator=(const CopyJobRunner&) = delete;

  void Start(CopyJob job);
  void WaitIdle();

 private:
  void Run();

  const PathResolver& resolver_;
  CopySink sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<CopyJob> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace grd
