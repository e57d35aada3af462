#include "platform/activity_log.h"

namespace grd {

void ActivityLog::Append(std::string_view line) { Add(line, false); }

void ActivityLog::AppendDetail(std::string_view line) { Add(line, true); }

void ActivityLog::Add(std::string_view line, bool detail) {
  std::vector<Listener> listeners;
  std::vector<LevelListener> levelListeners;
  {
    std::lock_guard lock(mutex_);
    if (text_.size() > kCap) {
      const size_t cut = text_.size() - kCap;
      text_.erase(0, cut);
      cut_ += cut;
      while (!starts_.empty() && starts_.front() < cut_) starts_.pop_front();
    }
    starts_.push_back(cut_ + text_.size());
    text_.append(line);
    text_.append("\r\n");
    ++lines_;
    listeners = listeners_;
    levelListeners = levelListeners_;
  }
  const std::string copy(line);
  for (const Listener& listener : listeners) listener(copy);
  for (const LevelListener& listener : levelListeners) listener(copy, detail);
}

std::string ActivityLog::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

size_t ActivityLog::LineCount() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

ActivityLog::Tail ActivityLog::LinesSince(size_t since) const {
  std::lock_guard lock(mutex_);
  Tail tail;
  tail.lines = lines_;
  tail.size = text_.size();
  const size_t wanted = since <= lines_ ? lines_ - since : lines_ + 1;
  if (wanted > starts_.size()) {
    tail.text = text_;
    return tail;
  }
  tail.complete = true;
  if (wanted > 0) tail.text = text_.substr(starts_[starts_.size() - wanted] - cut_);
  return tail;
}

void ActivityLog::AddListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void ActivityLog::AddLevelListener(LevelListener listener) {
  std::lock_guard lock(mutex_);
  levelListeners_.push_back(std::move(listener));
}

}  // namespace grd
