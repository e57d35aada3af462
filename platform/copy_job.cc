#include "platform/copy_job.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/files.h"
#include "platform/hub_error.h"
#include "platform/normal_file.h"
#include "platform/temp_files.h"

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

// "folder" + "\\" + name, without doubling a separator the folder already ends with.
std::string JoinWindows(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
  return folder + "\\" + name;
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

CopyJob ParseCopyCommand(std::string_view commandLine) {
  std::vector<std::string_view> words;
  for (size_t i = 0; i < commandLine.size();) {
    while (i < commandLine.size() && commandLine[i] == ' ') ++i;
    const size_t start = i;
    while (i < commandLine.size() && commandLine[i] != ' ') ++i;
    if (i > start) words.push_back(commandLine.substr(start, i - start));
  }
  CopyJob job;
  std::vector<std::string_view> paths;
  for (std::string_view w : words) {
    if (w.front() != '/') {
      paths.push_back(w);
    } else if (EqualsIgnoringCase(w, "/Y")) {
      job.overwrite = true;
    } else if (EqualsIgnoringCase(w, "/Q")) {
      job.quiet = true;
    } else if (EqualsIgnoringCase(w, "/D")) {
      job.onlyNewer = true;
    } else if (w.size() > 3 && EqualsIgnoringCase(w.substr(0, 3), "/D:")) {
      job.changedSince = ParseSwitchDate(w.substr(3));
    } else {
      throw std::invalid_argument("unknown copy switch " + std::string(w));
    }
  }
  if (paths.size() != 2) {
    throw std::invalid_argument("a copy needs a source and a destination: " +
                                std::string(commandLine));
  }
  SplitWildcardPath(paths[0], job.sourceFolder, job.pattern);
  if (job.pattern.empty()) job.pattern = "*.*";
  std::string destPattern;
  if (HasWildcard(paths[1])) {
    SplitWildcardPath(paths[1], job.destFolder, destPattern);
  } else {
    job.destFolder = std::string(paths[1]);
  }
  return job;
}

namespace {

// NTFS orders names by their upper-case form (as Files::ListNormalFiles lists them).
bool ListedBefore(const std::string& a, const std::string& b) {
  const auto upper = [](char c) {
    return static_cast<unsigned char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
  };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::string LowerAscii(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

// A folder's entry as a walk of the folder found it, its status taken through a link.
struct Entry {
  bool present = false;  // the status could be had
  bool normal = false;   // a regular file
  std::time_t modified = 0;
};

Entry StatusOf(int folder, const char* name) {
  struct stat info;
  if (::fstatat(folder, name, &info, 0) != 0) return {};
  return {true, S_ISREG(info.st_mode), info.st_mtime};
}

// The entries of one folder from one walk, by the name the disk spells and by that name in lower
// case (a name of the hub's paths stands for the entry of its exact name, else the one entry equal
// to it without regard to ASCII case: platform/paths.h).
class Listing {
 public:
  // Nothing when the folder cannot be read (errno says why).
  static std::optional<Listing> Walk(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    Listing listing;
    listing.folder_ = folder;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      listing.Put(std::string(name), StatusOf(::dirfd(dir), entry->d_name));
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    if (error != 0) return std::nullopt;
    return listing;
  }

  // The regular files, in the order a Windows host lists them.
  std::vector<std::pair<std::string, Entry>> NormalFiles() const {
    std::vector<std::pair<std::string, Entry>> files;
    for (const auto& [name, entry] : entries_) {
      if (entry.normal) files.emplace_back(name, entry);
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return ListedBefore(a.first, b.first); });
    return files;
  }

  // The entry a name stands for, with its name on disk; nothing when no entry matches, or when
  // two or more do without regard to case (`ambiguous`).
  std::optional<std::pair<std::string, Entry>> Find(const std::string& name, bool& ambiguous) {
    ambiguous = false;
    if (const auto exact = entries_.find(name); exact != entries_.end()) return *exact;
    if (!lower_) {  // made at the first name not there as written
      lower_.emplace();
      for (const auto& entry : entries_) (*lower_)[LowerAscii(entry.first)].push_back(entry.first);
    }
    const auto candidates = lower_->find(LowerAscii(name));
    if (candidates == lower_->end()) return std::nullopt;
    if (candidates->second.size() > 1) {
      ambiguous = true;
      return std::nullopt;
    }
    return *entries_.find(candidates->second.front());
  }

  // Looks at an entry again, after a copy onto it.
  void Refresh(const std::string& name) {
    struct stat info;
    const std::string host = (folder_ / name).string();
    if (::lstat(host.c_str(), &info) != 0) {
      if (entries_.erase(name) > 0 && lower_) {
        std::vector<std::string>& same = (*lower_)[LowerAscii(name)];
        same.erase(std::remove(same.begin(), same.end(), name), same.end());
      }
      return;
    }
    Entry entry;
    if (::stat(host.c_str(), &info) == 0) entry = {true, S_ISREG(info.st_mode), info.st_mtime};
    Put(name, entry);
  }

 private:
  void Put(const std::string& name, const Entry& entry) {
    if (entries_.insert_or_assign(name, entry).second && lower_) {
      (*lower_)[LowerAscii(name)].push_back(name);
    }
  }

  fs::path folder_;
  std::unordered_map<std::string, Entry> entries_;
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> lower_;
};

}  // namespace

CopyReport RunCopy(const CopyJob& job, const PathResolver& resolver, const CopySink& sink) {
  CopyReport report;
  auto say = [&](const std::string& text, bool failure) {
    if (failure) report.failures.push_back(text);
    if (sink) sink(text, failure);
  };
  const Files files(resolver);
  // The source folder and the destination folder are each walked once, and each file decided from
  // the two walks.
  std::vector<std::pair<std::string, Entry>> sources;
  try {
    if (!files.IsFolder(job.sourceFolder)) {
      say("copy: source folder " + job.sourceFolder + " not found", true);
      return report;
    }
    const fs::path sourceHost = resolver.Resolve(job.sourceFolder);
    std::error_code ec;
    if (fs::is_directory(sourceHost, ec)) {
      std::optional<Listing> listing = Listing::Walk(sourceHost);
      if (!listing) {
        throw HubError(job.sourceFolder, "cannot list the folder: " + OpenFailureText(errno));
      }
      sources = listing->NormalFiles();
    }
    files.CreateFolders(job.destFolder);
  } catch (const HubError& e) {
    say(std::string("copy: ") + e.what(), true);
    return report;
  }
  // Without a walk of the destination, each copy is looked up through the resolver.
  fs::path destHost;
  std::optional<Listing> copies;
  try {
    destHost = resolver.Resolve(job.destFolder);
    copies = Listing::Walk(destHost);
  } catch (const HubError&) {
  }

  for (const auto& [name, source] : sources) {
    // Half-written files of the hub (a page being replaced) are never copied.
    if (!MatchesWildcard(name, job.pattern) || IsHubTempName(name)) continue;
    const std::string from = JoinWindows(job.sourceFolder, name);
    const std::string to = JoinWindows(job.destFolder, name);
    // A name holding a separator is more than one component of a path: the resolver says where it
    // leads, and what the walks saw may be out of date after it is copied.
    const bool walked = copies && name.find('\\') == std::string::npos;
    try {
      const std::optional<DateTime> modified =
          walked ? std::optional<DateTime>(DateTime::FromTimeT(source.modified))
                 : files.ModificationTime(from);
      if (job.changedSince && (!modified || *modified < *job.changedSince)) {
        ++report.skipped;
        continue;
      }
      bool ambiguous = false;
      const auto copy = walked ? copies->Find(name, ambiguous) : std::nullopt;
      // Two names equal without regard to case: the resolver's own error names them.
      const bool exists = walked && !ambiguous ? copy && copy->second.present : files.Exists(to);
      if (exists) {
        const std::optional<DateTime> copyModified =
            walked ? std::optional<DateTime>(DateTime::FromTimeT(copy->second.modified))
                   : files.ModificationTime(to);
        if (job.onlyNewer && modified && copyModified && *modified <= *copyModified) {
          ++report.skipped;
          continue;
        }
        if (!job.overwrite) {
          ++report.skipped;
          if (!job.quiet) say("copy: " + to + " exists, not overwritten", false);
          continue;
        }
      }
      files.CopyFile(from, to);  // a failure leaves the copy as it was
      if (walked) {
        copies->Refresh(copy ? copy->first : name);
      } else if (copies) {
        copies = Listing::Walk(destHost);
      }
      ++report.copied;
      if (!job.quiet) say("copy: " + from, false);
    } catch (const HubError& e) {
      say(std::string("copy: ") + e.what(), true);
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

void CopyJobRunner::Start(CopyJob job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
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
    CopyJob job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    RunCopy(job, resolver_, sink_);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace grd
