#include "loggers/wims_export.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "loggers/export_lines.h"
#include "platform/code_page.h"
#include "platform/file_identity.h"
#include "platform/normal_file.h"
#include "platform/patterns.h"
#include "platform/text_lines.h"

namespace grd {
namespace {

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

// What the passes remember of the exports they read (export_lines.h).
ExportLines& Remembered() {
  static ExportLines lines;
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
std::optional<WimsLine> Chosen(ExportChoice choice, const std::string& path,
                               const std::string& hostKey) {
  switch (choice.outcome) {
    case ExportChoice::Outcome::kReadFailed:
      return std::nullopt;
    case ExportChoice::Outcome::kLastLineTooLong:
      return WimsLine{ExportState::kUnreadable,
                      {},
                      path + ": its last line is longer than " +
                          std::to_string(kLineCap / (1024 * 1024)) + " MB and is not read"};
    case ExportChoice::Outcome::kNoLine:
      Budgets().Opened(hostKey);
      return WimsLine{ExportState::kNoLine, {}, path + ": no line"};
    case ExportChoice::Outcome::kLine:
      break;
  }
  Budgets().Opened(hostKey);
  return WimsLine{ExportState::kLine, std::move(choice.line), {}};
}

// Closes a descriptor when it goes out of scope.
class OpenExport {
 public:
  explicit OpenExport(int fd) : fd_(fd) {}
  ~OpenExport() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenExport(const OpenExport&) = delete;
  OpenExport& operator=(const OpenExport&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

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
        const int now = site.clock.Now().SecondOfDay();
        // The same export as an earlier pass read (no link: its own status), when the choice is
        // its last line, is not opened.
        if (const std::optional<FileIdentity> identity = IdentityOf(at.host, false)) {
          if (std::optional<std::string> last =
                  Remembered().LastLineChosen(hostKey, *identity, now, takeLastLine)) {
            Budgets().Opened(hostKey);
            return {ExportState::kLine, std::move(*last), {}};
          }
        }
        struct stat info;
        const OpenExport file(OpenNormalFile(at.host, &info, false));
        if (file.fd() >= 0) {
          if (std::optional<WimsLine> chosen =
                  Chosen(Remembered().Choose(hostKey, file.fd(), IdentityOfStatus(info), now,
                                             takeLastLine),
                         path, hostKey)) {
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
    struct stat info;
    const OpenExport file(OpenNormalFile(host, &info));
    // A pipe of that name does not turn into an export by waiting.
    if (file.fd() < 0 && errno == kNotANormalFile) {
      return {ExportState::kUnreadable, {}, path + ": " + OpenFailureText(kNotANormalFile)};
    }
    if (file.fd() >= 0) {
      const ExportChoice choice = ChooseExportLine(file.fd(), IdentityOfStatus(info),
                                                   site.clock.Now().SecondOfDay(), takeLastLine);
      if (std::optional<WimsLine> chosen = Chosen(choice, path, hostKey)) {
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
