// Reports problems to the activity log (and so to the service log) without flooding it: a
// problem that comes back every minute is reported once, again when its text changes, and once
// more when it clears. A night with a missing folder leaves a readable log.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/activity_log.h"

namespace grd {

// An outside value (a field, a line of a file) as a report quotes it: whole when short, else its
// first characters (never half a UTF-8 character) and how long it is, so that one bad value
// cannot flood the log: "abcdefgh… (52428800 bytes)".
std::string Excerpt(std::string_view value);
inline constexpr size_t kExcerptLength = 60;

class Reporter {
 public:
  explicit Reporter(ActivityLog& log) : log_(log) {}

  // A problem of the thing named by key ("UpdateBoosters", "export L01", ...). Returns true
  // when it was written, false when the same problem was reported last time already.
  bool Problem(const std::string& key, const std::string& message);
  // The thing named by key works again; says so once if a problem was reported for it.
  void Clear(const std::string& key);
  // A point in the sequence of reports: what a run reports from here on is "since" it.
  uint64_t Mark() const;
  // Clear, unless a problem of key was reported (or repeated) since the mark: a task that
  // reports a problem of its own key in a run has not worked again in that run.
  void ClearUnlessReportedSince(const std::string& key, uint64_t mark);
  // Whether a problem of key stands reported.
  bool Has(const std::string& key) const;
  // The problems that stand reported, by key, each with its last message.
  std::vector<std::pair<std::string, std::string>> OpenProblems() const;

  ActivityLog& log() { return log_; }

 private:
  ActivityLog& log_;
  mutable std::mutex mutex_;
  struct Open {
    std::string message;  // the message last reported
    uint64_t reported;    // the sequence number of its last report, repeats included
  };
  std::map<std::string, Open> open_;
  uint64_t sequence_ = 0;
};

}  // namespace grd
