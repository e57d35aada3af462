// The activity log: the operator's running account of the harvest, the chart pages and every
// problem the hub reports. The only model that both the tick's thread and the minute cycle's
// worker touch, so it is thread-safe; listeners hear of every line.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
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

  // What a reader that has seen the first `since` lines needs to catch up.
  struct Tail {
    bool complete = false;  // false: the cut reached those lines
    std::string text;       // the lines after `since` with their CR LF; if not complete, Text()
    size_t lines = 0;       // LineCount() when read
    size_t size = 0;        // Text().size() when read
  };

  // Cuts the text to its last kCap characters, then appends the line and CR LF.
  void Append(std::string_view line);

  std::string Text() const;
  // Counts the lines appended so far: a reader that remembers it knows when to look again.
  size_t LineCount() const;
  // The lines appended after the first `since`, read at one moment with the count and size.
  Tail LinesSince(size_t since) const;

  // Called after each append, on the appending thread, outside the log's lock.
  void AddListener(Listener listener);

  // A line about one record (a logger harvested, a chart page drawn): in the log like any other,
  // but a level listener hears it as detail (the service log's debug level).
  void AppendDetail(std::string_view line);
  using LevelListener = std::function<void(const std::string& line, bool detail)>;
  void AddLevelListener(LevelListener listener);

 private:
  mutable std::mutex mutex_;
  // The text from text_[shown_] on; what lies before was cut and is dropped from the buffer
  // once it is as long as the text, so a line does not move the whole text forward.
  std::string text_;
  size_t shown_ = 0;
  size_t lines_ = 0;
  size_t cut_ = 0;  // characters cut from the front so far
  // Where each of the last lines starts, counted from the first character ever appended; a
  // line whose start has been cut is no longer here.
  std::deque<size_t> starts_;
  // Replaced whole when one is added, so an append takes them without copying each.
  std::shared_ptr<const std::vector<Listener>> listeners_;
  std::shared_ptr<const std::vector<LevelListener>> levelListeners_;

  void Add(std::string_view line, bool detail);
};

}  // namespace grd
