#include "platform/paths.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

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

// The entry of `folder` that stands for `name`, or nothing when there is none (or `folder` cannot
// be listed).
std::optional<std::string> MatchEntry(const fs::path& folder, std::string_view name,
                                      std::string_view windowsPath) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder / name, ec))) return std::string(name);
  std::vector<std::string> candidates;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (EqualsIgnoringCase(entry, name)) candidates.push_back(std::move(entry));
  }
  if (candidates.size() > 1) {
    std::string cause = "more than one entry of " + folder.string() + " matches \"" +
                        std::string(name) + "\" without regard to case:";
    for (const auto& c : candidates) cause += " \"" + c + "\"";
    throw HubError(std::string(windowsPath), cause);
  }
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

PathResolver::PathResolver(DriveTable drives) {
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
  fs::path host = drive->second;
  bool onDisk = true;  // `host` names an existing entry so far
  for (std::string_view part : NormalComponents(windowsPath.substr(2))) {
    if (onDisk) {
      if (auto entry = MatchEntry(host, part, windowsPath)) {
        host /= *entry;
        continue;
      }
      onDisk = false;
    }
    host /= part;
  }
  return host;
}

}  // namespace grd
