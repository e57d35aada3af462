#include "platform/activity_log.h"

namespace grd {

void ActivityLog::Append(std::string_view line) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    if (text_.size() > kCap) text_.erase(0, text_.size() - kCap);
    text_.append(line);
    text_.append("\r\n");
    ++lines_;
    listeners = listeners_;
  }
  const std::string copy(line);
  for (const Listener& listener : listeners) listener(copy);
}

std::string ActivityLog::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

size_t ActivityLog::LineCount() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void ActivityLog::AddListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

}  // namespace grd
