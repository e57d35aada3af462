#include "loggers/wims_export.h"

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/backward_lines.h"
#include "platform/code_page.h"
#include "platform/normal_file.h"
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

bool Within(std::string_view line, int now, int before) {
  const std::optional<int> t = LineTime(line);
  return t && now - before < *t && *t < now + kAfter;
}

// The line to take, or nothing when the text has none; `lastLine` receives the last line when
// there is one.
std::optional<std::string> ChooseLine(BackwardLineReader& lines, int now, bool takeLastLine,
                                      std::string& lastLine) {
  std::string last;
  if (!lines.Previous(last)) return std::nullopt;
  lastLine = last;
  if (takeLastLine || Within(last, now, kWideBefore)) return last;
  // The recent window lies inside the wide one: the last line is not recent, so the first recent
  // line met going back is the last recent line of the file.
  std::string line;
  while (lines.Previous(line)) {
    if (Within(line, now, kRecentBefore)) return line;
  }
  return last;
}

// Pauses left to each export that could not be opened, for the minute in which it failed, so
// that the two passes of one cycle share one budget.
class RetryBudgets {
 public:
  int Left(const std::string& host, int64_t minute, int full) {
    std::lock_guard lock(mutex_);
    auto it = left_.find(host);
    return it != left_.end() && it->second.minute == minute ? it->second.pauses : full;
  }
  void Spent(const std::string& host, int64_t minute, int pausesLeft) {
    std::lock_guard lock(mutex_);
    for (auto it = left_.begin(); it != left_.end();) {
      it = it->second.minute != minute ? left_.erase(it) : std::next(it);
    }
    left_[host] = Budget{minute, pausesLeft};
  }
  void Opened(const std::string& host) {
    std::lock_guard lock(mutex_);
    left_.erase(host);
  }

 private:
  struct Budget {
    int64_t minute;
    int pauses;
  };
  std::mutex mutex_;
  std::map<std::string, Budget> left_;
};

RetryBudgets& Budgets() {
  static RetryBudgets budgets;
  return budgets;
}

// The last line of each export read by a pass, with the export's identity at that read: the pass
// that takes the last line finds it here while the export stays the same file of the same size
// and time, so the second harvest pass of a cycle does not read an unchanged export again.
class LastLines {
 public:
  std::optional<std::string> Find(const std::string& host, const FileIdentity& identity) {
    std::lock_guard lock(mutex_);
    const auto it = lines_.find(host);
    if (it == lines_.end() || !(it->second.first == identity)) return std::nullopt;
    return it->second.second;
  }
  void Keep(const std::string& host, const FileIdentity& identity, std::string line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() >= kMostKept && lines_.count(host) == 0) lines_.clear();
    lines_[host] = {identity, std::move(line)};
  }
  void Forget(const std::string& host) {
    std::lock_guard lock(mutex_);
    lines_.erase(host);
  }

 private:
  static constexpr size_t kMostKept = 8192;  // every HWM logger of a large site
  std::mutex mutex_;
  std::map<std::string, std::pair<FileIdentity, std::string>> lines_;
};

LastLines& KeptLastLines() {
  static LastLines lines;
  return lines;
}

}  // namespace

constexpr char kExportFolder[] = "c:\\radwin\\data\\wims\\";

std::string WimsExportPath(std::string_view fileStem) {
  return kExportFolder + std::string(fileStem) + ".csv";
}

std::string CutWimsField(std::string_view line, int fieldIndex) {
  if (fieldIndex < 0 || fieldIndex > 3) return {};
  size_t separators[3];
  size_t from = 0;
  const int needed = fieldIndex == 3 ? 3 : fieldIndex + 1;
  for (int i = 0; i < needed; ++i) {
    const size_t at = line.find(';', from);
    if (at == std::string_view::npos) return {};
    separators[i] = at;
    from = at + 1;
  }
  if (fieldIndex == 0) return std::string(line.substr(0, separators[0]));
  if (fieldIndex < 3) {
    const size_t start = separators[fieldIndex - 1] + 1;
    return std::string(line.substr(start, separators[fieldIndex] - start));
  }
  // The rest of the line without its last character (a closing ";" as the exports have it).
  const std::string_view rest = line.substr(separators[2] + 1);
  return rest.empty() ? std::string() : std::string(rest.substr(0, rest.size() - 1));
}

namespace {

// The line chosen from an export that opened; nothing when a read failed on the way (the export
// is then tried again as one that could not be opened).
std::optional<WimsLine> ChooseFrom(const SiteContext& site, BackwardLineReader& lines,
                                   const std::string& path, const std::string& hostKey,
                                   bool takeLastLine, bool keepLastLine = false) {
  const int now = site.clock.Now().SecondOfDay();
  std::string lastLine;
  std::optional<std::string> line = ChooseLine(lines, now, takeLastLine, lastLine);
  // Kept only when the export's time vouched for its content at the open.
  if (keepLastLine && !lines.failed() && lines.identity() && lines.identity()->Settled() &&
      (line || !lastLine.empty())) {
    KeptLastLines().Keep(hostKey, *lines.identity(), lastLine);
  } else if (keepLastLine) {
    KeptLastLines().Forget(hostKey);
  }
  // A line past the cap ends the search back: the lines after it still count.
  if (!line && lines.lineTooLong()) {
    return WimsLine{ExportState::kUnreadable,
                    {},
                    path + ": its last line is longer than " +
                        std::to_string(kLineCap / (1024 * 1024)) + " MB and is not read"};
  }
  if (lines.failed() && !lines.lineTooLong()) return std::nullopt;
  Budgets().Opened(hostKey);
  if (!line) return WimsLine{ExportState::kNoLine, {}, path + ": no line"};
  return WimsLine{ExportState::kLine, std::move(*line), {}};
}

}  // namespace

WimsLine ReadWimsLine(const SiteContext& site, std::string_view fileStem, bool takeLastLine,
                      const ExportRetry& retry, const PathResolver::Pass* pass) {
  const std::string path = WimsExportPath(fileStem);
  if (pass) {
    // The common case in few calls: no link on the way, so the export lies inside its drive's
    // folder, and its name as the disk spells it. Anything else goes the long way below.
    try {
      const PathResolver::Location at =
          site.paths().Locate(kExportFolder, std::string(fileStem) + ".csv", *pass);
      if (at.linkFree && at.openConfirms) {
        const std::string hostKey = at.host.string();
        if (takeLastLine) {
          // The same export as an earlier pass read (no link: its own status) gives the same
          // last line.
          if (const std::optional<FileIdentity> now = IdentityOf(at.host, false)) {
            if (std::optional<std::string> last = KeptLastLines().Find(hostKey, *now)) {
              Budgets().Opened(hostKey);
              return {ExportState::kLine, std::move(*last), {}};
            }
          }
        }
        BackwardLineReader lines = BackwardLineReader::OpenFile(at.host, false);
        if (!lines.failed()) {
          if (std::optional<WimsLine> chosen =
                  ChooseFrom(site, lines, path, hostKey, takeLastLine, true)) {
            return std::move(*chosen);
          }
        }
      }
    } catch (const std::exception&) {  // the long way says what is wrong with the path
    }
  }

  std::filesystem::path host;
  // Nothing when the export is there; otherwise why not. A missing export is not waited for.
  const auto absent = [&]() -> std::optional<WimsLine> {
    try {
      host = site.paths().Resolve(path);
      site.files.RequireInsideDrive(path);
      if (site.files.Exists(path)) return std::nullopt;
      return WimsLine{ExportState::kMissing, {}, path + ": no such file"};
    } catch (const std::exception& e) {  // an unknown drive, a name that two files match
      return WimsLine{ExportState::kUnreadable, {}, e.what()};
    }
  };
  if (std::optional<WimsLine> none = absent()) return std::move(*none);

  const std::string hostKey = host.string();
  const int64_t minute = site.clock.Now().SecondSerial() / 60;
  int pausesLeft = Budgets().Left(hostKey, minute, retry.pausesPerMinute);
  for (;;) {
    BackwardLineReader lines = BackwardLineReader::OpenFile(host);
    // A pipe of that name does not turn into an export by waiting.
    if (lines.openError() == kNotANormalFile) {
      return {ExportState::kUnreadable, {}, path + ": " + OpenFailureText(lines.openError())};
    }
    if (!lines.failed() || lines.lineTooLong()) {
      if (std::optional<WimsLine> chosen = ChooseFrom(site, lines, path, hostKey, takeLastLine)) {
        return std::move(*chosen);
      }
    }
    if (std::optional<WimsLine> none = absent()) return std::move(*none);
    if (pausesLeft <= 0 || site.StopRequested()) {
      Budgets().Spent(hostKey, minute, 0);
      return {ExportState::kUnreadable, {}, path + ": cannot be opened or read"};
    }
    if (retry.sleep) {
      retry.sleep(retry.pause);
    } else {
      std::this_thread::sleep_for(retry.pause);
    }
    --pausesLeft;
    Budgets().Spent(hostKey, minute, pausesLeft);
  }
}

std::string ReadWimsField(const SiteContext& site, std::string_view fileStem, int fieldIndex,
                          bool takeLastLine) {
  if (fieldIndex < 0 || fieldIndex > 3) return {};
  const WimsLine chosen = ReadWimsLine(site, fileStem, takeLastLine);
  if (chosen.state != ExportState::kLine) return {};
  try {
    return FromCodePage(CutWimsField(chosen.line, fieldIndex), site.codePage);
  } catch (const std::exception&) {
    return {};  // an unknown code page: unreadable all the same
  }
}

}  // namespace grd
