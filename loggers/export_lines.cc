#include "loggers/export_lines.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "platform/backward_lines.h"
#include "platform/patterns.h"

namespace grd {
namespace {

constexpr int kRecentBefore = 15 * 60;  // "00:15:00"
constexpr int kWideBefore = 30 * 60;    // "00:30:00"
constexpr int kAfter = 30;              // "00:00:30"

// Field 1 of a line, as CutWimsField cuts it, without copying: this runs for every line of a
// stale export.
std::optional<int> LineTime(std::string_view line) {
  const size_t first = line.find(';');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = line.find(';', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return ParseTimeOfDay(line.substr(first + 1, second - first - 1));
}

bool Within(std::optional<int> time, int now, int before) {
  return time && now - before < *time && *time < now + kAfter;
}

// A remembered line in 32 bits: the time of day in the low 17 (kNoTime for none: times are below
// 86400), the length with its ending in the high 15 (kLongSpan: kept apart).
constexpr uint32_t kTimeBits = 17;
constexpr uint32_t kNoTime = (1u << kTimeBits) - 1;
constexpr uint32_t kLongSpan = (1u << (32 - kTimeBits)) - 1;
// Lines remembered of one export at most (64 KB: eleven days of a line a minute), and of all of
// them (16 MB); past them a choice that looks further back reads the older lines each time, as a
// fresh read does.
constexpr size_t kMostMarks = 1 << 14;
constexpr size_t kMostLines = 1 << 22;

// Which line the choice takes, as far as the remembered lines tell.
struct Pick {
  enum class What { kLast, kAt, kFurther } what = What::kLast;
  size_t index = 0;  // kAt: the mark
  off_t start = 0;   // kAt: where its line starts
};

}  // namespace

class ExportLines::Tail {
 public:
  FileIdentity identity;
  std::string lastLine;
  off_t lastStart = 0;    // where the last line starts
  off_t from = 0;         // where the earliest remembered line starts
  bool complete = false;  // no line before `from` is ever looked at: the text starts there, or a
                          // line past the cap ends the search back there
  std::vector<uint32_t> marks;  // the last line first, then the lines before it going back
  std::vector<std::pair<uint32_t, uint32_t>> longSpans;  // (mark, length) past kLongSpan
  std::vector<off_t> starts;  // where the line of every kStartsEvery-th mark starts
  // The last pick without takeLastLine and the time of day it was made for: both passes of a
  // minute ask at one time.
  std::optional<std::pair<int, Pick>> picked;

  static constexpr size_t kStartsEvery = 64;

  // The line before those remembered (the last line first), starting at `start`.
  void Add(std::optional<int> time, off_t start, off_t span) {
    picked.reset();
    if (marks.size() % kStartsEvery == 0) starts.push_back(start);
    const uint32_t packedTime = time ? static_cast<uint32_t>(*time) : kNoTime;
    if (span >= static_cast<off_t>(kLongSpan)) {
      longSpans.emplace_back(static_cast<uint32_t>(marks.size()), static_cast<uint32_t>(span));
    }
    const auto packedSpan = static_cast<uint32_t>(std::min<off_t>(span, kLongSpan));
    marks.push_back(packedTime | packedSpan << kTimeBits);
  }
  std::optional<int> Time(size_t i) const {
    const uint32_t time = marks[i] & kNoTime;
    return time == kNoTime ? std::nullopt : std::optional<int>(static_cast<int>(time));
  }
  // Where the line of mark i starts.
  off_t Start(size_t i) const {
    off_t start = starts[i / kStartsEvery];
    for (size_t k = i / kStartsEvery * kStartsEvery + 1; k <= i; ++k) start -= Span(k);
    return start;
  }
  off_t Span(size_t i) const {
    const uint32_t span = marks[i] >> kTimeBits;
    if (span < kLongSpan) return span;
    const auto it = std::lower_bound(longSpans.begin(), longSpans.end(),
                                     std::make_pair(static_cast<uint32_t>(i), uint32_t{0}));
    return it->second;
  }
};

namespace {

using Tail = ExportLines::Tail;
using Outcome = ExportChoice::Outcome;

Pick Find(Tail& tail, int now, bool takeLastLine) {
  if (takeLastLine || Within(tail.Time(0), now, kWideBefore)) return {};
  if (tail.picked && tail.picked->first == now) return tail.picked->second;
  // The recent window lies inside the wide one: the last line is not recent, so the first recent
  // line met going back is the last recent line of the file. A stalled export's choice lies a
  // day back: the times are compared as they are packed, the window's first time subtracted
  // (kNoTime lies past every window).
  const int64_t first = now - kRecentBefore + 1;
  const uint64_t times = kRecentBefore + kAfter - 1;
  const uint32_t* marks = tail.marks.data();
  size_t i = 1;
  while (i < tail.marks.size() &&
         static_cast<uint64_t>(static_cast<int64_t>(marks[i] & kNoTime) - first) >= times) {
    ++i;
  }
  Pick pick = tail.complete ? Pick{} : Pick{Pick::What::kFurther};
  if (i < tail.marks.size()) pick = {Pick::What::kAt, i, tail.Start(i)};
  tail.picked.emplace(now, pick);
  return pick;
}

// A line other than the last, read where it lies: its bytes without their ending.
std::optional<std::string> ReadLineAt(int fd, off_t start, off_t span) {
  std::string bytes(static_cast<size_t>(span), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + got, bytes.size() - got, start + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  // Such a line always has its ending.
  if (bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0) {
    bytes.resize(bytes.size() - 2);
  } else if (!bytes.empty() && bytes.back() == '\r') {
    bytes.pop_back();
  } else {
    return std::nullopt;
  }
  return bytes;
}

// Reads the lines before tail.from going back, remembering them while the tail has fewer than
// `most`, until one lies in the recent window (`found`); false when a read failed.
bool LookFurther(Tail& tail, BackwardLineReader& lines, int now, size_t most,
                 std::optional<std::string>& found) {
  std::string line;
  off_t next = tail.from;  // where the line after the one read starts
  bool room = true;
  while (lines.Previous(line)) {
    const off_t start = lines.lineStart();
    const std::optional<int> time = LineTime(line);
    room = room && tail.marks.size() < most;
    if (room) {
      tail.Add(time, start, next - start);
      tail.from = start;
    }
    next = start;
    if (Within(time, now, kRecentBefore)) {
      found = std::move(line);
      return true;
    }
  }
  // At the start of the text, or at a line past the cap, which ends the search back.
  if (lines.failed() && !lines.lineTooLong()) return false;
  if (room) tail.complete = true;
  return true;
}

ExportChoice LineOrFailure(Tail& tail, BackwardLineReader& lines, int now, size_t most) {
  std::optional<std::string> found;
  if (!LookFurther(tail, lines, now, most, found)) return {Outcome::kReadFailed, {}};
  return {Outcome::kLine, found ? std::move(*found) : tail.lastLine};
}

// The choice from the export open as `fd`. With `reuse`, `tail` holds what was remembered of
// this very file; otherwise it is filled from the file's end. It grows to `most` lines at most.
// `keep`: whether `tail` may be remembered afterwards.
ExportChoice ChooseFrom(Tail& tail, bool reuse, int fd, const FileIdentity& identity, int now,
                        bool takeLastLine, size_t most, bool& keep) {
  keep = false;
  if (!reuse) {
    tail = Tail();
    tail.identity = identity;
    BackwardLineReader lines(fd, identity.size);
    std::string last;
    if (!lines.Previous(last)) {
      if (lines.lineTooLong()) return {Outcome::kLastLineTooLong, {}};
      return {lines.failed() ? Outcome::kReadFailed : Outcome::kNoLine, {}};
    }
    tail.lastStart = lines.lineStart();
    tail.from = tail.lastStart;
    tail.complete = tail.lastStart == 0;
    tail.Add(LineTime(last), tail.lastStart, identity.size - tail.lastStart);
    tail.lastLine = std::move(last);
    keep = true;
    if (Find(tail, now, takeLastLine).what == Pick::What::kLast) {
      return {Outcome::kLine, tail.lastLine};
    }
    ExportChoice choice = LineOrFailure(tail, lines, now, most);
    keep = choice.outcome != Outcome::kReadFailed;
    return choice;
  }

  const Pick pick = Find(tail, now, takeLastLine);
  if (pick.what == Pick::What::kLast) {
    keep = true;
    return {Outcome::kLine, tail.lastLine};
  }
  if (pick.what == Pick::What::kAt) {
    std::optional<std::string> line = ReadLineAt(fd, pick.start, tail.Span(pick.index));
    if (!line) return {Outcome::kReadFailed, {}};
    keep = true;
    return {Outcome::kLine, std::move(*line)};
  }
  BackwardLineReader lines(fd, tail.from);
  ExportChoice choice = LineOrFailure(tail, lines, now, most);
  keep = choice.outcome != Outcome::kReadFailed;
  return choice;
}

}  // namespace

ExportChoice ChooseExportLine(int fd, const FileIdentity& identity, int now, bool takeLastLine) {
  Tail tail;
  bool keep = false;
  return ChooseFrom(tail, false, fd, identity, now, takeLastLine, kMostMarks, keep);
}

ExportLines::ExportLines() = default;
ExportLines::~ExportLines() = default;

std::optional<std::string> ExportLines::LastLineChosen(const std::string& key,
                                                       const FileIdentity& identity, int now,
                                                       bool takeLastLine) {
  std::lock_guard lock(mutex_);
  const auto it = tails_.find(key);
  if (it == tails_.end() || !(it->second->identity == identity) ||
      Find(*it->second, now, takeLastLine).what != Pick::What::kLast) {
    return std::nullopt;
  }
  return it->second->lastLine;
}

ExportChoice ExportLines::Choose(const std::string& key, int fd, const FileIdentity& identity,
                                 int now, bool takeLastLine) {
  std::unique_ptr<Tail> tail;
  size_t most = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = tails_.find(key); it != tails_.end()) {
      tail = std::move(it->second);
      tails_.erase(it);
      lines_ -= tail->marks.size();
    }
    most = std::min(kMostMarks, kMostLines - std::min(lines_, kMostLines));
  }
  // Only a file whose times vouched for its content when it was read is ever remembered.
  const bool reuse = tail && tail->identity == identity;
  if (!tail) tail = std::make_unique<Tail>();
  bool keep = false;
  ExportChoice choice = ChooseFrom(*tail, reuse, fd, identity, now, takeLastLine, most, keep);
  if (keep && identity.Settled()) {
    std::lock_guard lock(mutex_);
    if (tails_.size() >= kMostExports) {
      tails_.clear();
      lines_ = 0;
    }
    const auto [it, added] = tails_.try_emplace(key);
    if (!added) lines_ -= it->second->marks.size();  // another thread's, replaced
    lines_ += tail->marks.size();
    it->second = std::move(tail);
  }
  return choice;
}

size_t ExportLines::LinesKept() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace grd
