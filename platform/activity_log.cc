/*
 * Keeps the log's text capped from the front, with each remaining line's start counted from the
 * first character ever appended, so a reader can fetch only the lines after a count it remembers;
 * listeners are called after each line, from snapshots taken under the lock.
 */
#include "platform/activity_log.h"

namespace grd {

void ActivityLog::Append(std::string_view line) { Add(line, false); }

void ActivityLog::AppendDetail(std::string_view line) { Add(line, true); }

void ActivityLog::Add(std::string_view line, bool detail) {
  std::shared_ptr<const std::vector<Listener>> listeners;
  std::shared_ptr<const std::vector<LevelListener>> levelListeners;
  {
    std::lock_guard lock(mutex_);
    // The cut runs before the append, so the text may exceed kCap by one line: e.g. 20010 visible
    // characters move shown_ and cut_ on by 10.
    const size_t size = text_.size() - shown_;
    if (size > kCap) {
      shown_ += size - kCap;
      cut_ += size - kCap;
      while (!starts_.empty() && starts_.front() < cut_) starts_.pop_front();
    }
    // The cut prefix is erased only once it outgrows kCap, so most appends do not shift the
    // buffer.
    if (shown_ > kCap) {
      text_.erase(0, shown_);
      shown_ = 0;
    }
    starts_.push_back(cut_ + text_.size() - shown_);
    text_.append(line);
    text_.append("\r\n");
    ++lines_;
    // Snapshots of the listener lists, called after the lock is released.
    listeners = listeners_;
    levelListeners = levelListeners_;
  }
  if (!listeners && !levelListeners) return;
  const std::string copy(line);
  if (listeners) {
    for (const Listener& listener : *listeners) listener(copy);
  }
  if (levelListeners) {
    for (const LevelListener& listener : *levelListeners) listener(copy, detail);
  }
}

std::string ActivityLog::Text() const {
  std::lock_guard lock(mutex_);
  return text_.substr(shown_);
}

size_t ActivityLog::LineCount() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

ActivityLog::Tail ActivityLog::LinesSince(size_t since) const {
  std::lock_guard lock(mutex_);
  Tail tail;
  tail.lines = lines_;
  tail.size = text_.size() - shown_;
  // A `since` past the count asks for more lines than starts_ holds, so the whole text is returned
  // as incomplete.
  const size_t wanted = since <= lines_ ? lines_ - since : lines_ + 1;
  if (wanted > starts_.size()) {
    tail.text = text_.substr(shown_);
    return tail;
  }
  tail.complete = true;
  // Subtracting cut_ turns the absolute start into an offset past shown_.
  if (wanted > 0) tail.text = text_.substr(shown_ + starts_[starts_.size() - wanted] - cut_);
  return tail;
}

void ActivityLog::AddListener(Listener listener) {
  std::lock_guard lock(mutex_);
  // Copy-on-write: an Add holding the old list keeps it intact.
  auto more = listeners_ ? std::make_shared<std::vector<Listener>>(*listeners_)
                         : std::make_shared<std::vector<Listener>>();
  more->push_back(std::move(listener));
  listeners_ = std::move(more);
}

void ActivityLog::AddLevelListener(LevelListener listener) {
  std::lock_guard lock(mutex_);
  auto more = levelListeners_ ? std::make_shared<std::vector<LevelListener>>(*levelListeners_)
                              : std::make_shared<std::vector<LevelListener>>();
  more->push_back(std::move(listener));
  levelListeners_ = std::move(more);
}

}  // namespace grd
