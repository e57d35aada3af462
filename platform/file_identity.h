// Telling one version of a file from another, for the caches that keep what a file gave while it
// stays the same file: its device, inode, size and modification time.
//
// A modification time can only vouch for the content once it lies well in the past: file
// systems stamp times from a clock that moves in ticks, so a change made within the tick of the
// last one may carry the same time.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>

namespace grd {

// True when `modified` lay far enough in the past when this is called (a few ticks of a local
// file system; three seconds for times without a fraction, as file systems that count whole
// seconds give).
bool TimeIsSettled(const timespec& modified);

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
  // Whether its time vouches for its content now (see TimeIsSettled).
  bool Settled() const { return TimeIsSettled(modified); }
};

// The identity of a normal file at a host path; nothing for anything else. With followLinks
// false a link is looked at itself (and so is no normal file).
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& host, bool followLinks = true);

}  // namespace grd
