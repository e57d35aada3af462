#include "platform/reporter.h"

namespace grd {

bool Reporter::Problem(const std::string& key, const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    auto [it, added] = open_.try_emplace(key, message);
    if (!added) {
      if (it->second == message) return false;
      it->second = message;
    }
  }
  log_.Append("ERROR " + message);
  return true;
}

void Reporter::Clear(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    if (open_.erase(key) == 0) return;
  }
  log_.Append("OK " + key + " works again");
}

bool Reporter::Has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return open_.count(key) != 0;
}

}  // namespace grd
