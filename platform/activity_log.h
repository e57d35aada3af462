// The activity log: the operator's running account of the harvest, the chart pages and every
// problem the hub reports. The only model that both the tick's thread and the minute cycle's
// worker touch, so it is thread-safe; listeners hear of every line.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace grd {

class ActivityLog {
 public:
  // The log keeps at most this many characters before a new line is appended.
  static constexpr size_t kCap = 20000;

  using Listener = std::function<void(const std::string& line)>;

  // Cuts the text to its last kCap characters, then appends the line and CR LF.
  void Append(std::string_view line);

  std::string Text() const;
  // Counts the lines appended so far: a reader that remembers it knows when to look again.
  size_t LineCount() const;

  // Called after each append, on the appending thread, outside the log's lock.
  void AddListener(Listener listener);

 private:
  mutable std::mutex mutex_;
  std::string text_;
  size_t lines_ = 0;
  std::vector<Listener> listeners_;
};

}  // namespace grd
