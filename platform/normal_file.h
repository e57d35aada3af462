// Opening files for reading without ever blocking on the open. A name that should be a file may
// be a pipe (a stuck cloud placeholder, a network file): a plain open of it waits for a writer
// for ever. Every reader of the hub opens through here: non-blocking, then a check that it is a
// normal file, then blocking reads as usual.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace grd {

// errno of OpenNormalFile for a name that is there but is no normal file (a pipe, a device, a
// socket, a folder).
inline constexpr int kNotANormalFile = -1000;

// A read-only descriptor of a normal file (close-on-exec, blocking reads), or -1 with errno set
// (kNotANormalFile for anything but a normal file). `status`, when given, receives its fstat.
// The file being worked on is noted for the reports of a cycle that takes too long. With
// followLink false a link in the last place fails with ELOOP.
int OpenNormalFile(const std::filesystem::path& host, struct stat* status = nullptr,
                   bool followLink = true);

// OpenNormalFile in one call for a path without a link anywhere on it (each name as the disk spells
// it); -1 when the path has a link, names nothing, or the kernel cannot open so (the caller then
// goes the long way).
int OpenNormalFileWithoutLinks(const std::filesystem::path& host, struct stat* status);
// The same below a folder opened so (PathResolver::Pass::FolderHandle), by a path relative to it.
int OpenNormalFileWithoutLinks(int folder, const std::string& below, struct stat* status);

// The status of a normal file below a folder opened for it (PathResolver::Pass::FolderHandle),
// by a path relative to it, in one call: a link in the last place is looked at itself (no normal
// file), links on the way are followed. For a caller that compares it with the identity of a file
// it opened without links: the same identity is the same file, wherever the way led.
bool LookAtNormalFile(int folder, const std::string& below, struct stat* status);

// The cause of an OpenNormalFile failure as text: "not a normal file (a pipe, a device or a
// socket)", "is a folder", or strerror.
std::string OpenFailureText(int error);

// What a name is when it is no normal file: "a folder", "a pipe (FIFO)", "a device", "a socket",
// "a link" (from lstat).
std::string FileKindText(mode_t mode);

// A small outside file read whole (a site file, a setting): opened as OpenNormalFile does, so a
// link is followed and a pipe, a device, a socket or a folder is refused without waiting for it,
// and never more than maxBytes read, so a file that is too large (or keeps growing) is refused
// rather than held in memory.
struct SmallFile {
  std::string bytes;
  // 0, or why it was not read: errno of the open or the read, kNotANormalFile (see `cause`),
  // EISDIR, or EFBIG for a file over maxBytes.
  int error = 0;
  std::string cause;  // the reason as text: "is a pipe (FIFO), not a normal file"
  bool ok() const { return error == 0; }
};
SmallFile ReadSmallNormalFile(const std::filesystem::path& host, size_t maxBytes);

}  // namespace grd
