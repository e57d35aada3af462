// The choice of an HWM export's line (the rule is in wims_export.h), made from the lines of the
// export's end, and what a long-running hub remembers of them from minute to minute: the last
// line, and for each line the choice has looked at, its time of day and its length.
//
// What is remembered is used only while the export is the same file as when it was read (device,
// inode, size, modification and change time, file_identity.h) and its times vouched for its
// content then. Such an export is not read again: a choice of its last line is answered at once,
// the choice of an older line reads that line alone, and lines before those remembered are read
// only when a choice must look further back. Any other export (grown, cut, replaced) is read
// afresh from its end, as far back as its choice needs. So an export whose last line is old (a
// stalled logger: its choice looks back for the line of the same time a day before, a line that
// moves with the clock) costs each minute about what a current export costs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace grd {

struct ExportChoice {
  enum class Outcome {
    kLine,             // `line` is the chosen line
    kNoLine,           // the export holds no line
    kLastLineTooLong,  // its last line is past kLineCap (text_lines.h) and is not read
    kReadFailed,       // a read failed (or the file got shorter while it was read)
  };
  Outcome outcome = Outcome::kNoLine;
  std::string line;
};

// The choice from the export open as `fd` (`identity` as its open found it) at the time of day
// `now` (seconds), nothing remembered.
ExportChoice ChooseExportLine(int fd, const FileIdentity& identity, int now, bool takeLastLine);

// What is remembered of many exports, each by a key of its own (its host path). Safe to use from
// several threads; one export is worked on by one thread at a time.
class ExportLines {
 public:
  ExportLines();
  ~ExportLines();
  ExportLines(const ExportLines&) = delete;
  ExportLines& operator=(const ExportLines&) = delete;

  // The choice when the remembered export of `key` has `identity` (a status call's) and the
  // choice is its last line, answered without opening it; nothing otherwise.
  std::optional<std::string> LastLineChosen(const std::string& key, const FileIdentity& identity,
                                            int now, bool takeLastLine);

  // ChooseExportLine, from what is remembered of `key` where the export proves the same, and
  // remembering what this choice read.
  ExportChoice Choose(const std::string& key, int fd, const FileIdentity& identity, int now,
                      bool takeLastLine);

  // Lines remembered in all (for the tests of what is kept).
  size_t LinesKept() const;

  // What is remembered of one export.
  class Tail;

 private:
  static constexpr size_t kMostExports = 8192;  // every HWM logger of a large site
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Tail>> tails_;
  size_t lines_ = 0;  // in all tails_
};

}  // namespace grd
