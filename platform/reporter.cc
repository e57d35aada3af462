/*
 * Keeps standing problems in a map by key under one mutex, each with its last message and the
 * sequence number of its last report. Every Problem call advances the sequence, repeats included,
 * so Mark and ClearUnlessReportedSince can tell whether a key was reported during a run. Writes to
 * the activity log happen after the lock is released.
 */
#include "platform/reporter.h"

#include <limits>

namespace grd {

std::string Excerpt(std::string_view value) {
  if (value.size() <= kExcerptLength) return std::string(value);
  // Step back from byte 60 past UTF-8 continuation bytes (10xxxxxx) so the cut lands on the first
  // byte of a character.
  size_t cut = kExcerptLength;
  while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  return std::string(value.substr(0, cut)) + "\u2026 (" + std::to_string(value.size()) + " bytes)";
}

bool Reporter::Problem(const std::string& key, const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    const uint64_t reported = ++sequence_;
    // A new key is stored with this report's number; an existing one keeps its entry and is
    // updated below.
    auto [it, added] = open_.try_emplace(key, Open{message, reported});
    if (!added) {
      it->second.reported = reported;
      // The same text again is not logged, but its sequence number has already moved, so a pending
      // ClearUnlessReportedSince still sees it.
      if (it->second.message == message) return false;
      it->second.message = message;
    }
  }
  log_.Append("ERROR " + message);
  return true;
}

void Reporter::Clear(const std::string& key) {
  // With the largest mark, reported > mark never holds, so any open entry is removed.
  ClearUnlessReportedSince(key, std::numeric_limits<uint64_t>::max());
}

uint64_t Reporter::Mark() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

void Reporter::ClearUnlessReportedSince(const std::string& key, uint64_t mark) {
  {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(key);
    // Example: a run marks 5 and reports this key as 7; 7 > 5, so the problem stays open.
    if (it == open_.end() || it->second.reported > mark) return;
    open_.erase(it);
  }
  log_.Append("OK " + key + " works again");
}

bool Reporter::Has(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return open_.count(key) != 0;
}

std::vector<std::pair<std::string, std::string>> Reporter::OpenProblems() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> problems;
  problems.reserve(open_.size());
  for (const auto& [key, open] : open_) problems.emplace_back(key, open.message);
  return problems;
}

}  // namespace grd
