#include "platform/copy_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace grd {
namespace fs = std::filesystem;
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Splits "folder\wildcard" at the last separator.
void SplitWildcardPath(std::string_view path, std::string& folder, std::string& pattern) {
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) {
    throw std::invalid_argument("copy path without a folder: " + std::string(path));
  }
  folder = std::string(path.substr(0, cut));
  pattern = std::string(path.substr(cut + 1));
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';  // "e:" is the drive's root
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// "mm-dd-yy" (also mm-dd-yyyy): the date form of the /D: switch.
DateTime ParseSwitchDate(std::string_view text) {
  int parts[3] = {0, 0, 0};
  int widths[3] = {0, 0, 0};
  int index = 0;
  for (char c : text) {
    if (c == '-') {
      if (++index > 2) break;
    } else if (c >= '0' && c <= '9') {
      parts[index] = parts[index] * 10 + (c - '0');
      ++widths[index];
    } else {
      index = 3;
      break;
    }
  }
  if (index != 2 || widths[0] == 0 || widths[0] > 2 || widths[1] == 0 || widths[1] > 2 ||
      (widths[2] != 2 && widths[2] != 4)) {
    throw std::invalid_argument("bad /D: date '" + std::string(text) + "' (want mm-dd-yy)");
  }
  int year = parts[2];
  if (widths[2] == 2) year += year < 30 ? 2000 : 1900;  // the usual two-digit year window
  if (!DateTime::IsValidDate(year, parts[0], parts[1])) {
    throw std::invalid_argument("bad /D: date '" + std::string(text) + "'");
  }
  DateTime day;
  day.year = year;
  day.month = parts[0];
  day.day = parts[1];
  day.hour = day.minute = day.second = 0;
  return day;
}

std::string ErrorText(const std::error_code& ec) { return ec.message(); }

// "folder" + "\" + name, without doubling a separator the folder already ends with.
std::string JoinWindows(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
  return folder + "\\" + name;
}

bool IsNewer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Copies one file through a temporary file beside the target, then renames it into place.
bool CopyOneFile(const fs::path& from, const fs::path& to, std::string& error) {
  const fs::path folder = to.parent_path();
  std::string tmpl = (folder / ("." + to.filename().string() + ".copy-XXXXXX")).string();
  const int out = mkstemp(tmpl.data());
  if (out < 0) {
    error = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return false;
  }
  const fs::path tmp = tmpl;
  auto fail = [&](const std::string& why) {
    ::close(out);
    std::error_code ignored;
    fs::remove(tmp, ignored);
    error = why;
    return false;
  };
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(std::string("cannot open: ") + std::strerror(errno));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::string("cannot read: ") + std::strerror(errno);
      ::close(in);
      return fail(why);
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        const std::string why = std::string("cannot write: ") + std::strerror(errno);
        ::close(in);
        return fail(why);
      }
      done += w;
    }
  }
  ::close(in);
  ::fchmod(out, 0644);
  if (::fsync(out) != 0) return fail(std::string("cannot flush: ") + std::strerror(errno));
  if (::close(out) != 0) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    error = std::string("cannot close: ") + std::strerror(errno);
    return false;
  }
  std::error_code ec;
  fs::last_write_time(tmp, fs::last_write_time(from, ec), ec);
  fs::rename(tmp, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    error = "cannot replace: " + ErrorText(ec);
    return false;
  }
  return true;
}

}  // namespace

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*" || pattern == "*") return true;
  // Iterative match with backtracking to the last star.
  size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

CopySpec ParseCopyCommand(std::string_view commandLine) {
  std::vector<std::string_view> words;
  for (size_t i = 0; i < commandLine.size();) {
    while (i < commandLine.size() && commandLine[i] == ' ') ++i;
    const size_t start = i;
    while (i < commandLine.size() && commandLine[i] != ' ') ++i;
    if (i > start) words.push_back(commandLine.substr(start, i - start));
  }
  CopySpec spec;
  std::vector<std::string_view> paths;
  for (std::string_view w : words) {
    if (w.front() != '/') {
      paths.push_back(w);
    } else if (EqualsIgnoringCase(w, "/Y")) {
      spec.overwrite = true;
    } else if (EqualsIgnoringCase(w, "/Q")) {
      spec.quiet = true;
    } else if (EqualsIgnoringCase(w, "/D")) {
      spec.onlyNewer = true;
    } else if (w.size() > 3 && EqualsIgnoringCase(w.substr(0, 3), "/D:")) {
      spec.changedSince = ParseSwitchDate(w.substr(3));
    } else {
      throw std::invalid_argument("unknown copy switch " + std::string(w));
    }
  }
  if (paths.size() != 2) {
    throw std::invalid_argument("a copy needs a source and a destination: " +
                                std::string(commandLine));
  }
  SplitWildcardPath(paths[0], spec.sourceFolder, spec.pattern);
  if (spec.pattern.empty()) spec.pattern = "*.*";
  std::string destPattern;
  if (HasWildcard(paths[1])) {
    SplitWildcardPath(paths[1], spec.destFolder, destPattern);
  } else {
    spec.destFolder = std::string(paths[1]);
  }
  return spec;
}

CopyReport RunCopy(const CopySpec& spec, const PathResolver& resolver, const CopySink& sink) {
  CopyReport report;
  auto say = [&](const std::string& text, bool failure) {
    if (failure) report.failures.push_back(text);
    if (sink) sink(text, failure);
  };
  fs::path source;
  fs::path dest;
  try {
    source = resolver.Resolve(spec.sourceFolder);
    dest = resolver.Resolve(spec.destFolder);
  } catch (const std::exception& e) {
    say(std::string("copy: ") + e.what(), true);
    return report;
  }
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    say("copy: source folder " + spec.sourceFolder + " not found", true);
    return report;
  }
  if (!fs::is_directory(dest, ec)) {
    fs::create_directories(dest, ec);
    if (ec) {
      say("copy: cannot create " + spec.destFolder + ": " + ErrorText(ec), true);
      return report;
    }
  }
  struct Candidate {
    std::string name;
    struct stat info;
  };
  std::vector<Candidate> files;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!MatchesWildcard(name, spec.pattern)) continue;
    Candidate c{name, {}};
    if (::stat(it->path().c_str(), &c.info) != 0 || !S_ISREG(c.info.st_mode)) continue;
    files.push_back(std::move(c));
  }
  if (ec) {
    say("copy: cannot list " + spec.sourceFolder + ": " + ErrorText(ec), true);
    return report;
  }
  std::sort(files.begin(), files.end(),
            [](const Candidate& a, const Candidate& b) { return a.name < b.name; });

  for (const Candidate& file : files) {
    if (spec.changedSince && DateTime::FromTimeT(file.info.st_mtim.tv_sec) < *spec.changedSince) {
      ++report.skipped;
      continue;
    }
    const fs::path target = dest / file.name;
    struct stat existing;
    if (::stat(target.c_str(), &existing) == 0) {
      if (spec.onlyNewer && !IsNewer(file.info.st_mtim, existing.st_mtim)) {
        ++report.skipped;
        continue;
      }
      if (!spec.overwrite) {
        ++report.skipped;
        if (!spec.quiet) say("copy: " + file.name + " exists, not overwritten", false);
        continue;
      }
    }
    std::string error;
    if (CopyOneFile(source / file.name, target, error)) {
      ++report.copied;
      if (!spec.quiet) say("copy: " + JoinWindows(spec.sourceFolder, file.name), false);
    } else {
      say("copy: " + JoinWindows(spec.sourceFolder, file.name) + ": " + error, true);
    }
  }
  return report;
}

CopyJobRunner::CopyJobRunner(const PathResolver& resolver, CopySink sink)
    : resolver_(resolver), sink_(std::move(sink)), worker_([this] { Run(); }) {}

CopyJobRunner::~CopyJobRunner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void CopyJobRunner::Start(CopySpec spec) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(spec));
  }
  changed_.notify_all();
}

void CopyJobRunner::WaitIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void CopyJobRunner::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    CopySpec spec = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    RunCopy(spec, resolver_, sink_);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace grd
