#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_identity.h"
#include "platform/hub_error.h"

namespace grd {
namespace fs = std::filesystem;

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The components below the drive root, with ".", empty components and ".." already applied, the
// way Windows normalises a full path before it touches the disk.
std::vector<std::string_view> NormalComponents(std::string_view rest) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  return parts;
}

std::string LowerAsciiText(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

}  // namespace

// The entries of folders by their lower-case names. A folder is listed again whenever its
// modification time changes (an entry was added, removed or renamed).
class PathResolver::FolderIndex {
 public:
  // The entries of `folder` equal to `name` without regard to case; nothing when the folder
  // cannot be read.
  std::optional<std::vector<std::string>> Candidates(const std::string& folder,
                                                     std::string_view name) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    const std::string key = LowerAsciiText(name);
    {
      std::lock_guard lock(mutex_);
      auto it = folders_.find(folder);
      if (it != folders_.end() && SameTime(it->second.modified, info.st_mtim)) {
        auto found = it->second.names.find(key);
        if (found == it->second.names.end()) return std::vector<std::string>{};
        return found->second;
      }
    }
    const bool settled = TimeIsSettled(info.st_mtim);  // judged before the listing is read
    Listing listing{info.st_mtim, {}};
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view entryName = entry->d_name;
      if (entryName == "." || entryName == "..") continue;
      listing.names[LowerAsciiText(entryName)].emplace_back(entryName);
    }
    ::closedir(dir);
    std::vector<std::string> candidates;
    if (auto found = listing.names.find(key); found != listing.names.end()) {
      candidates = found->second;
    }
    if (settled) {
      std::lock_guard lock(mutex_);
      if (folders_.size() >= kMaxFolders) folders_.clear();
      folders_[folder] = std::move(listing);
    }
    return candidates;
  }

 private:
  struct Listing {
    timespec modified;
    std::unordered_map<std::string, std::vector<std::string>> names;
  };
  static constexpr size_t kMaxFolders = 4096;

  static bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Listing> folders_;
};

namespace {

// The entry of `folder` that stands for `name`, or nothing when there is none (or `folder` cannot
// be listed).
std::optional<std::string> MatchEntry(PathResolver::FolderIndex& index, const std::string& folder,
                                      std::string_view name, std::string_view windowsPath) {
  struct stat info;
  std::string exact = folder;
  exact += '/';
  exact += name;
  if (::lstat(exact.c_str(), &info) == 0) return std::string(name);
  std::optional<std::vector<std::string>> candidates = index.Candidates(folder, name);
  if (!candidates || candidates->empty()) return std::nullopt;
  if (candidates->size() > 1) {
    std::string cause = "more than one entry of " + folder + " matches \"" + std::string(name) +
                        "\" without regard to case:";
    for (const auto& c : *candidates) cause += " \"" + c + "\"";
    throw HubError(std::string(windowsPath), cause);
  }
  return candidates->front();
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

PathResolver::PathResolver(DriveTable drives) : index_(std::make_shared<FolderIndex>()) {
  for (auto& [letter, folder] : drives) {
    if (!IsDriveLetter(letter)) {
      throw HubError(folder.string(),
                     std::string("drive table: \"") + letter + "\" is not a drive letter");
    }
    if (!folder.is_absolute()) {
      throw HubError(folder.string(), std::string("drive table: the folder of drive ") + letter +
                                          ": is not an absolute path");
    }
    drives_[LowerAscii(letter)] = folder.lexically_normal();
  }
}

fs::path PathResolver::Resolve(std::string_view windowsPath) const {
  if (windowsPath.size() < 2 || windowsPath[1] != ':' || !IsDriveLetter(windowsPath[0])) {
    throw HubError(std::string(windowsPath), "not a path that starts with a drive letter");
  }
  if (windowsPath.find('\0') != std::string_view::npos) {
    throw HubError(std::string(windowsPath), "the path holds a NUL character");
  }
  char letter = LowerAscii(windowsPath[0]);
  auto drive = drives_.find(letter);
  if (drive == drives_.end()) {
    throw HubError(std::string(windowsPath),
                   std::string("drive ") + letter + ": is not in the drive table");
  }

  // "E:foo" has no current folder to be relative to: it counts from the root like "E:\foo".
  std::string host = drive->second.string();
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  bool onDisk = true;  // `host` names an existing entry so far
  for (std::string_view part : NormalComponents(windowsPath.substr(2))) {
    if (onDisk) {
      if (auto entry = MatchEntry(*index_, host, part, windowsPath)) {
        host += '/';
        host += *entry;
        continue;
      }
      onDisk = false;
    }
    host += '/';
    host += part;
  }
  return host;
}

bool IsWithin(const std::filesystem::path& base, const std::filesystem::path& path) {
  auto pathIt = path.begin();
  for (auto baseIt = base.begin(); baseIt != base.end(); ++baseIt, ++pathIt) {
    if (baseIt->empty()) continue;  // a trailing separator
    if (pathIt == path.end() || *pathIt != *baseIt) return false;
  }
  return true;
}

}  // namespace grd
