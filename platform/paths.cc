#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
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

// Hashes strings and string views alike, so that a map keyed by strings is searched by a view.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

std::string LowerAsciiText(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

}  // namespace

// What a name written in a path stood for in its folder when it was looked up.
struct RememberedEntry {
  std::optional<std::string> name;  // the entry on disk; nothing when there was none
  bool link = false;                // a symbolic link
  bool exact = false;               // the entry's name is the name as written
};

// The entries of folders by their lower-case names. A folder is listed again whenever it is
// another folder or its modification or change time moves (an entry was added, removed or
// renamed). Beside them, for passes,
// what names stood for in the folders met (see PathResolver::Pass).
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
      if (it != folders_.end() && it->second.Matches(info)) {
        auto found = it->second.names.find(key);
        if (found == it->second.names.end()) return std::vector<std::string>{};
        return found->second;
      }
    }
    // Judged before the listing is read.
    const bool settled = TimeIsSettled(info.st_mtim) && ChangeTimeIsSettled(info.st_ctim);
    Listing listing{info.st_dev, info.st_ino, info.st_mtim, info.st_ctim, {}};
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

  // Unique in the process, so a pass's id names it whichever resolver began it.
  uint64_t NewPass() {
    static std::atomic<uint64_t> passes{0};
    return ++passes;
  }

  // What `name` stands for in `folder` (a host path that exists so far) within a pass: `folder`
  // is looked at once per pass, and a name looked up before is answered from memory while the
  // folder stays the same. Throws as Resolve does for a name that two entries match.
  RememberedEntry Entry(const std::string& folder, std::string_view name, uint64_t pass,
                        std::string_view windowsPath) {
    bool checked = false;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = remembered_.find(folder);
          it != remembered_.end() && it->second.pass == pass) {
        if (const auto entry = it->second.entries.find(name); entry != it->second.entries.end()) {
          return entry->second;
        }
        checked = true;
      }
    }
    if (!checked) {
      struct stat info;
      if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return Lookup(folder, name, windowsPath).first;  // nothing to remember it by
      }
      // Of its entries, as for the listings.
      const bool settled = TimeIsSettled(info.st_mtim) && ChangeTimeIsSettled(info.st_ctim);
      std::lock_guard lock(mutex_);
      if (remembered_.size() >= kMaxRemembered && remembered_.count(folder) == 0) {
        remembered_.clear();
      }
      Remembered& node = remembered_[folder];
      const bool same = node.settled && node.device == info.st_dev && node.inode == info.st_ino &&
                        SameTime(node.modified, info.st_mtim) &&
                        SameTime(node.changed, info.st_ctim);
      if (!same) {
        node = Remembered{info.st_dev, info.st_ino, info.st_mtim, info.st_ctim, settled, pass, {}};
      }
      node.pass = pass;
      if (const auto entry = node.entries.find(name); entry != node.entries.end()) {
        return entry->second;
      }
    }
    const auto [entry, rememberable] = Lookup(folder, name, windowsPath);
    if (rememberable) {
      std::lock_guard lock(mutex_);
      if (const auto it = remembered_.find(folder);
          it != remembered_.end() && it->second.pass == pass) {
        it->second.entries.emplace(std::string(name), entry);
      }
    }
    return entry;
  }

  // Looks `name` up in `folder` as Resolve does; second: whether the answer may be remembered
  // (not when the folder could not be listed or the entry went away meanwhile).
  std::pair<RememberedEntry, bool> Lookup(const std::string& folder, std::string_view name,
                                          std::string_view windowsPath);

 private:
  struct Remembered {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};  // also moves for a change of its permissions
    bool settled = false;
    uint64_t pass = 0;
    std::unordered_map<std::string, RememberedEntry, NameHash, std::equal_to<>> entries;
  };
  static constexpr size_t kMaxRemembered = 65536;

  std::unordered_map<std::string, Remembered, NameHash, std::equal_to<>> remembered_;

  // A folder's entries, used while the folder is the same folder with the same times: a time put
  // back (touch -r, a sync program) still moves its change time.
  struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    std::unordered_map<std::string, std::vector<std::string>> names;

    bool Matches(const struct stat& info) const {
      return device == info.st_dev && inode == info.st_ino && SameTime(modified, info.st_mtim) &&
             SameTime(changed, info.st_ctim);
    }
  };
  static constexpr size_t kMaxFolders = 4096;

  static bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Listing> folders_;
};

namespace {

[[noreturn]] void ThrowAmbiguous(const std::string& folder, std::string_view name,
                                 const std::vector<std::string>& candidates,
                                 std::string_view windowsPath) {
  std::string cause = "more than one entry of " + folder + " matches \"" + std::string(name) +
                      "\" without regard to case:";
  for (const auto& c : candidates) cause += " \"" + c + "\"";
  throw HubError(std::string(windowsPath), cause);
}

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
  if (candidates->size() > 1) ThrowAmbiguous(folder, name, *candidates, windowsPath);
  return candidates->front();
}

}  // namespace

std::pair<RememberedEntry, bool> PathResolver::FolderIndex::Lookup(const std::string& folder,
                                                                   std::string_view name,
                                                                   std::string_view windowsPath) {
  struct stat info;
  std::string exact = folder;
  exact += '/';
  exact += name;
  if (::lstat(exact.c_str(), &info) == 0) {
    return {RememberedEntry{std::string(name), S_ISLNK(info.st_mode), true}, true};
  }
  const std::optional<std::vector<std::string>> candidates = Candidates(folder, name);
  // A folder that could not be listed may be readable next time, without a change to its times.
  if (!candidates) return {RememberedEntry{}, false};
  if (candidates->empty()) return {RememberedEntry{}, true};
  if (candidates->size() > 1) ThrowAmbiguous(folder, name, *candidates, windowsPath);
  const std::string& entry = candidates->front();
  const std::string found = folder + '/' + entry;
  if (::lstat(found.c_str(), &info) != 0) return {RememberedEntry{entry, true, false}, false};
  return {RememberedEntry{entry, S_ISLNK(info.st_mode), false}, true};
}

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

PathResolver::Pass PathResolver::BeginPass() const { return Pass(index_->NewPass()); }

int PathResolver::Pass::FolderHandle(const std::filesystem::path& host) const {
  if (handle_ && handleFolder_ == host.native()) return *handle_;
  handle_.reset();
  handleFolder_ = host.native();
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd;
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  handle_ = std::shared_ptr<const int>(new int(fd), [](const int* held) {
    if (*held >= 0) ::close(*held);
    delete held;
  });
  return fd;
}

PathResolver::Location PathResolver::Locate(std::string_view folder, std::string_view below,
                                            const Pass& pass) const {
  if (!below.empty()) return LocateOnce(folder, below, pass);
  if (!pass.folderAt_ || pass.folder_ != folder) {
    pass.folderAt_.reset();  // a folder that throws is asked again
    pass.folderAt_ = LocateOnce(folder, below, pass);
    pass.folder_.assign(folder);
  }
  return *pass.folderAt_;
}

PathResolver::Location PathResolver::LocateOnce(std::string_view folder, std::string_view below,
                                                const Pass& pass) const {
  std::string windowsPath(folder);
  if (!windowsPath.empty() && windowsPath.back() != '\\' && windowsPath.back() != '/') {
    windowsPath += '\\';
  }
  windowsPath += below;
  // The same walk as Resolve: the folder's components answered by the pass, the rest looked at.
  if (folder.size() < 2 || folder[1] != ':' || !IsDriveLetter(folder[0]) ||
      windowsPath.find('\0') != std::string_view::npos ||
      drives_.count(LowerAscii(folder[0])) == 0) {
    return Location{Resolve(windowsPath)};  // throws what Resolve says of it
  }
  const std::vector<std::string_view> shared = NormalComponents(folder.substr(2));
  const std::vector<std::string_view> own = NormalComponents(below);
  for (size_t at = 0; at <= below.size();) {  // ".." below would climb into the shared part
    const size_t end = std::min(below.find_first_of("\\/", at), below.size());
    if (below.substr(at, end - at) == "..") return Location{Resolve(windowsPath)};
    at = end + 1;
  }
  std::string host = drives_.at(LowerAscii(folder[0])).string();
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  Location location;
  location.found = true;
  location.linkFree = true;
  const size_t count = shared.size() + own.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string_view part = i < shared.size() ? shared[i] : own[i - shared.size()];
    if (location.found && i + 1 == count && i >= shared.size()) {
      location.openConfirms = true;  // the file itself: its open says whether it is there
    } else if (location.found) {
      const RememberedEntry entry = i < shared.size()
                                        ? index_->Entry(host, part, pass.id_, windowsPath)
                                        : index_->Lookup(host, part, windowsPath).first;
      if (entry.name) {
        host += '/';
        host += *entry.name;
        if (entry.link) location.linkFree = false;
        continue;
      }
      location.found = false;
      location.linkFree = false;
    }
    host += '/';
    host += part;
  }
  location.host = host;
  return location;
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
