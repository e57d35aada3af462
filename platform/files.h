// The file-system operations of the hub, on Windows-form paths resolved through the drive table.
// Every operation may throw the resolver's HubError (no such drive, a name that two entries match
// without regard to case).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "platform/file_identity.h"
#include "platform/paths.h"

namespace grd {

// A normal file as one look found it: its modification time and, when it could be read, its bytes.
struct FileSnapshot {
  DateTime modified;
  std::optional<std::string> bytes;  // nothing when the file is there but cannot be read
  // The identity of the file read, when SnapshotInsideDrive read it by its direct route.
  std::optional<FileIdentity> identity;
};

class Files {
 public:
  explicit Files(const PathResolver& resolver) : resolver_(resolver) {}

  const PathResolver& resolver() const { return resolver_; }

  // Anything of that name: a file or a folder (symbolic links followed).
  bool Exists(std::string_view path) const;
  // A regular file (symbolic links followed).
  bool IsNormalFile(std::string_view path) const;
  bool IsFolder(std::string_view path) const;

  // Local time of the last modification, to the second; nothing when it cannot be read.
  std::optional<DateTime> ModificationTime(std::string_view path) const;

  // Names of the regular files of a folder in the order a Windows host lists them: compared
  // without regard to letter case (as upper case), ties broken by bytes. A missing folder (or a
  // path that is not a folder) has no files; a folder that cannot be read throws HubError.
  std::vector<std::string> ListNormalFiles(std::string_view folder) const;

  // Each throws HubError with the Windows-form path and the cause.
  void Delete(std::string_view file) const;
  // One level; the parent must exist and nothing of that name may exist yet.
  void CreateFolder(std::string_view folder) const;
  // Every missing level; folders that exist already are fine.
  void CreateFolders(std::string_view folder) const;
  // HubError when the file or folder really lies outside the host folder of its drive (a link
  // along the path leads out); nothing when it lies inside or is not there at all. What the hub
  // reads of stations, exports and battery folders must come from the synced tree it was given.
  void RequireInsideDrive(std::string_view path) const;
  // Whole-file copy through a temporary file in the target's folder, renamed over `to`; the copy
  // takes the source's permissions and modification time. A failure leaves `to` as it was.
  void CopyFile(std::string_view from, std::string_view to) const;
  std::string ReadBytes(std::string_view file) const;
  // A normal file's time and its first kLineCap bytes (text_lines.h), with one resolution, one
  // open and one status call; nothing when no normal file is there. Never throws for an
  // unreadable file.
  std::optional<FileSnapshot> Snapshot(std::string_view file) const;
  // RequireInsideDrive and then Snapshot of `folder` + "\" + `below`, for one of many files below
  // one folder read in a pass (paths.h): the folder is resolved from what the pass remembers, and
  // a file whose path holds no link and whose name stands as written takes a look at each own
  // folder, one open and one status call. Any other case takes the two calls themselves.
  // The identity of the normal file at SnapshotInsideDrive's direct route (the name as written),
  // looked at in one call without reading it; nothing when that route leads to none. A caller
  // that kept what SnapshotInsideDrive read from a file of that identity has it still (the same
  // identity is the same file, unchanged, whichever way leads to it).
  std::optional<FileIdentity> IdentityInsideDrive(std::string_view folder, std::string_view below,
                                                  const PathResolver::Pass& pass) const;
  std::optional<FileSnapshot> SnapshotInsideDrive(std::string_view folder, std::string_view below,
                                                  const PathResolver::Pass& pass) const;

 private:
  const PathResolver& resolver_;
};

}  // namespace grd
