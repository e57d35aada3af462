// Telling one version of a file from another, for the caches that keep what a file gave while it
// stays the same file: its device, inode, size, modification time and change time.
//
// Any program can put a modification time back (sync tools, cp -p, touch -r, archive extractors);
// none can put back the change time, which every write, rename, copy-over and time-setting moves.
// Times can only vouch for the content once they lie well in the past: file systems stamp times
// from a clock that moves in ticks, so a change made within the tick of the last one may carry
// the same times.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>

namespace grd {

// True when `modified` lay far enough in the past when this is called (a few ticks of a local
// file system; three seconds for times without a fraction, as file systems that count whole
// seconds give).
bool TimeIsSettled(const timespec& modified);
// The same for a change time (see TrustChangeTimesForTesting).
bool ChangeTimeIsSettled(const timespec& changed);

// Tests only: a change time counts as settled whatever its age. A test cannot set a file's change
// time, which is always fresh right after it writes the file; the modification time, which tests
// set, is still judged, and a changed change time still tells the file changed.
void TrustChangeTimesForTesting(bool trust);

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
  // Whether its times vouch for its content now (see TimeIsSettled).
  bool Settled() const { return TimeIsSettled(modified) && ChangeTimeIsSettled(changed); }
};

// The identity a file's status gives.
FileIdentity IdentityOfStatus(const struct ::stat& info);

// The identity of a normal file at a host path; nothing for anything else. With followLinks
// false a link is looked at itself (and so is no normal file).
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& host, bool followLinks = true);

}  // namespace grd
