#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>

#include "platform/atomic_writer.h"
#include "platform/hub_error.h"
#include "platform/normal_file.h"
#include "platform/text_lines.h"
#include "platform/work_note.h"

namespace grd {
namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyChunk = 64 * 1024;

[[noreturn]] void ThrowErrno(std::string_view path, const std::string& what, int error) {
  throw HubError(std::string(path), what + ": " + OpenFailureText(error));
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// NTFS orders names by their upper-case form.
bool ListedBefore(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(UpperAscii(a[i]));
    auto y = static_cast<unsigned char>(UpperAscii(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int OpenForReading(const fs::path& host) { return OpenNormalFile(host); }

// Reads up to `size` bytes; throws on failure.
size_t ReadSome(int fd, char* data, size_t size, std::string_view path) {
  ssize_t got;
  do {
    got = ::read(fd, data, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) ThrowErrno(path, "cannot read", errno);
  return static_cast<size_t>(got);
}

}  // namespace

bool Files::Exists(std::string_view path) const {
  std::error_code ec;
  return fs::exists(resolver_.Resolve(path), ec);
}

bool Files::IsNormalFile(std::string_view path) const {
  std::error_code ec;
  return fs::is_regular_file(resolver_.Resolve(path), ec);
}

bool Files::IsFolder(std::string_view path) const {
  std::error_code ec;
  return fs::is_directory(resolver_.Resolve(path), ec);
}

std::optional<DateTime> Files::ModificationTime(std::string_view path) const {
  struct stat info;
  if (::stat(resolver_.Resolve(path).c_str(), &info) != 0) return std::nullopt;
  return DateTime::FromTimeT(info.st_mtime);
}

std::vector<std::string> Files::ListNormalFiles(std::string_view folder) const {
  fs::path host = resolver_.Resolve(folder);
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(host, ec)) return names;
  fs::directory_iterator it(host, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
  }
  if (ec) ThrowErrno(folder, "cannot list the folder", ec.value());
  std::sort(names.begin(), names.end(), ListedBefore);
  return names;
}

void Files::Delete(std::string_view file) const {
  if (::unlink(resolver_.Resolve(file).c_str()) != 0) ThrowErrno(file, "cannot delete", errno);
}

void Files::CreateFolder(std::string_view folder) const {
  if (::mkdir(resolver_.Resolve(folder).c_str(), 0777) != 0) {
    ThrowErrno(folder, "cannot create the folder", errno);
  }
}

void Files::CreateFolders(std::string_view folder) const {
  std::error_code ec;
  fs::path host = resolver_.Resolve(folder);
  fs::create_directories(host, ec);
  if (ec) ThrowErrno(folder, "cannot create the folder", ec.value());
  // create_directories accepts an existing non-folder as the last level.
  if (!fs::is_directory(host, ec)) ThrowErrno(folder, "cannot create the folder", EEXIST);
}

void Files::CopyFile(std::string_view from, std::string_view to) const {
  fs::path source = resolver_.Resolve(from);
  struct stat info;
  Fd in(OpenNormalFile(source, &info));
  if (in.get() < 0) ThrowErrno(from, "cannot open", errno);

  std::string toName(to);
  FileReplacement copy(resolver_.Resolve(to), toName);
  std::string buffer(kCopyChunk, '\0');
  while (size_t got = ReadSome(in.get(), buffer.data(), buffer.size(), from)) {
    copy.Write(std::string_view(buffer.data(), got));
  }
  copy.SetMode(info.st_mode & 07777);
  copy.SetModificationTime(info.st_mtim);
  copy.Commit();
}

void Files::RequireInsideDrive(std::string_view path) const {
  const fs::path host = resolver_.Resolve(path);
  const auto drive = path.empty() ? resolver_.drives().end()
                                  : resolver_.drives().find(static_cast<char>(
                                        std::tolower(static_cast<unsigned char>(path[0]))));
  if (drive == resolver_.drives().end()) return;  // Resolve has said what it thinks of that
  std::error_code error;
  const fs::path real = fs::canonical(host, error);
  if (error) return;  // nothing there to read
  const fs::path root = fs::canonical(drive->second, error);
  if (error || IsWithin(root, real)) return;
  throw HubError(std::string(path), "leads outside the folder of its drive (through a link to " +
                                        real.string() + "); not read");
}

namespace {

// The time and the first kLineCap bytes of an open normal file.
FileSnapshot ReadSnapshot(int fd, const struct stat& info) {
  FileSnapshot snapshot{DateTime::FromTimeT(info.st_mtime), std::string(), std::nullopt};
  std::string& bytes = *snapshot.bytes;
  bytes.reserve(std::min(static_cast<size_t>(info.st_size), kLineCap));
  char buffer[16 * 1024];
  for (;;) {
    ssize_t got;
    do {
      got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      snapshot.bytes.reset();
      break;
    }
    if (got == 0) break;
    bytes.append(buffer, std::min(static_cast<size_t>(got), kLineCap - bytes.size()));
    if (bytes.size() == kLineCap) break;  // a station file is small; a huge one is read no further
    // The file as its status saw it: no second read only to meet its end (what a writer adds
    // since belongs with a later time).
    if (info.st_size > 0 && bytes.size() >= static_cast<size_t>(info.st_size)) break;
  }
  return snapshot;
}

// Where `folder` + `below` lies when the pass knows the folder and `below` is plain names (no
// ".", "..", drive or empty part): the folder's host path and `below` as written, "/"-separated.
struct LinkFreeGuess {
  fs::path folder;
  std::string below;
};

std::optional<LinkFreeGuess> GuessLinkFree(const PathResolver& resolver, std::string_view folder,
                                           std::string_view below, const PathResolver::Pass& pass) {
  if (below.empty()) return std::nullopt;
  PathResolver::Location base;
  try {
    base = resolver.Locate(folder, "", pass);  // once per pass: the pass remembers it
  } catch (const HubError&) {
    return std::nullopt;  // the long way says so, naming the whole path
  }
  if (!base.found) return std::nullopt;
  LinkFreeGuess guess{base.host, {}};
  size_t at = 0;
  while (at <= below.size()) {
    const size_t end = std::min(below.find_first_of("\\/", at), below.size());
    const std::string_view part = below.substr(at, end - at);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    if (!guess.below.empty()) guess.below += '/';
    guess.below += part;
    at = end + 1;
  }
  return guess;
}

}  // namespace

std::optional<FileSnapshot> Files::Snapshot(std::string_view file) const {
  const fs::path host = resolver_.Resolve(file);
  struct stat info;
  Fd in(OpenNormalFile(host, &info));
  if (in.get() < 0) {
    // Not openable: a normal file still counts (held by its writer), anything else is absent.
    if (::stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileSnapshot{DateTime::FromTimeT(info.st_mtime), std::nullopt, std::nullopt};
  }
  return ReadSnapshot(in.get(), info);
}

std::optional<FileIdentity> Files::IdentityInsideDrive(std::string_view folder,
                                                       std::string_view below,
                                                       const PathResolver::Pass& pass) const {
  const std::optional<LinkFreeGuess> direct = GuessLinkFree(resolver_, folder, below, pass);
  if (!direct) return std::nullopt;
  struct stat info;
  if (!LookAtNormalFile(pass.FolderHandle(direct->folder), direct->below, &info)) {
    return std::nullopt;
  }
  return IdentityOfStatus(info);
}

std::optional<FileSnapshot> Files::SnapshotInsideDrive(std::string_view folder,
                                                       std::string_view below,
                                                       const PathResolver::Pass& pass) const {
  // Most station files: the folder as the pass knows it, the rest of the path as written, opened
  // in one call that follows no link on the way (so the file lies inside its drive's folder).
  if (const std::optional<LinkFreeGuess> direct = GuessLinkFree(resolver_, folder, below, pass)) {
    struct stat info;
    NoteFile(direct->folder / direct->below);  // for the report of a cycle stuck on it
    Fd in(OpenNormalFileWithoutLinks(pass.FolderHandle(direct->folder), direct->below, &info));
    if (in.get() >= 0) {
      FileSnapshot snapshot = ReadSnapshot(in.get(), info);
      snapshot.identity = IdentityOfStatus(info);
      return snapshot;
    }
  }
  const PathResolver::Location at = resolver_.Locate(folder, below, pass);
  if (at.linkFree && at.openConfirms) {
    struct stat info;
    Fd in(OpenNormalFile(at.host, &info, false));
    if (in.get() >= 0) return ReadSnapshot(in.get(), info);
  }
  std::string file(folder);
  if (!file.empty() && file.back() != '\\' && file.back() != '/') file += '\\';
  file += below;
  if (!at.found) return std::nullopt;  // a folder along the path is not there
  // A link on the way, a file of another name case, held by its writer, or not there: the long way.
  RequireInsideDrive(file);
  return Snapshot(file);
}

std::string Files::ReadBytes(std::string_view file) const {
  Fd in(OpenForReading(resolver_.Resolve(file)));
  if (in.get() < 0) ThrowErrno(file, "cannot open", errno);
  std::string bytes;
  std::string buffer(kCopyChunk, '\0');
  while (size_t got = ReadSome(in.get(), buffer.data(), buffer.size(), file)) {
    bytes.append(buffer.data(), got);
  }
  return bytes;
}

}  // namespace grd
