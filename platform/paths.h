// Windows-form paths ("E:\dropbox\Booster\X\data\new.txt") resolved to host paths through the
// site's drive table. The hub keeps every path in Windows form; only platform/ resolves them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace grd {

// Drive letter in lower case -> absolute host folder.
using DriveTable = std::map<char, std::filesystem::path>;

class PathResolver {
 public:
  // Letters are taken in either case; every folder must be absolute (HubError otherwise).
  explicit PathResolver(DriveTable drives);

  // The host path of a Windows-form path "X:\a\b". "\" and "/" both separate components; empty
  // components and "." are skipped; ".." goes up one component and stays at the drive root when
  // there is nothing left to climb. Each component is matched in its actual folder: the exact name
  // first, else the single entry equal to it without regard to ASCII letter case. A component that
  // does not exist is kept as written, and so is everything after it, so that a file can be
  // created there.
  // Throws HubError naming the path for a path without a known drive letter and for a component
  // that two or more entries match ignoring case (naming them all).
  std::filesystem::path Resolve(std::string_view windowsPath) const;

  // Where Resolve puts a path, as Locate answers it within a pass.
  struct Location {
    std::filesystem::path host;  // as Resolve gives it, but for openConfirms
    bool found = false;          // every component before the last names an entry on disk
    bool linkFree = false;       // found, and none of them below the drive's folder is a link
    // The last component is taken as written, unlooked at: an open of `host` that follows no
    // link and succeeds shows that Resolve gives the same (an entry so named is there, and is no
    // link). When the open fails, only Resolve says what the path stands for.
    bool openConfirms = false;
  };

  // A pass over many files below one folder, such as a walk of a station list. Within one pass
  // that folder and the folders above it are looked at once each (one status call); what names
  // stand for in them is remembered from pass to pass while the folder stays the same (device,
  // inode, modification and change times; a time judged settled as in file_identity.h). A change
  // made to them while a pass runs is seen by the next pass.
  class Pass {
   public:
    // Tells passes apart: a new pass has a new id.
    uint64_t id() const { return id_; }

    // A folder met in the pass, opened once for looking below it (O_PATH, no link anywhere on
    // its path), so that the files below it are opened by their short paths from there; -1 when
    // it cannot be opened so. The pass's last folder only.
    int FolderHandle(const std::filesystem::path& host) const;

   private:
    friend class PathResolver;
    explicit Pass(uint64_t id) : id_(id) {}
    uint64_t id_;
    // The folder last located alone in this pass (the pass's folder, asked for file after file).
    mutable std::string folder_;
    mutable std::optional<Location> folderAt_;
    mutable std::string handleFolder_;
    mutable std::shared_ptr<const int> handle_;  // closed by its deleter
  };
  Pass BeginPass() const;

  // Where Resolve puts the path `folder` + "\" + `below`, answered within a pass. Throws as
  // Resolve does. A folder alone (below empty) is located once per pass. A pass is used by one
  // thread at a time.
  Location Locate(std::string_view folder, std::string_view below, const Pass& pass) const;

  const DriveTable& drives() const { return drives_; }

  class FolderIndex;  // defined where it is used

 private:
  Location LocateOnce(std::string_view folder, std::string_view below, const Pass& pass) const;

  DriveTable drives_;
  // Listings of folders in which a name had to be looked up without regard to case, and what the
  // entries of folders met in passes stood for; shared by copies of the resolver, safe to use
  // from several threads.
  std::shared_ptr<FolderIndex> index_;
};

// Whether `path` is `base` or lies below it, component by component; both should be canonical
// (links resolved) for the answer to say where a file really is.
bool IsWithin(const std::filesystem::path& base, const std::filesystem::path& path);

// Equality without regard to ASCII letter case; bytes above 0x7F compare as they are.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace grd
