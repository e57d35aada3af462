/*
 * Builds a file's identity from its status and judges whether its times are old enough to vouch
 * for its content. IdentityOf stats the path (or lstats it), keeps only regular files and passes
 * the status to IdentityOfStatus. ChangeTimeIsSettled checks a process-wide flag that tests set
 * through TrustChangeTimesForTesting before it falls back to the age check.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>

namespace grd {
namespace {
std::atomic<bool> trustChangeTimes{false};
}  // namespace

bool TimeIsSettled(const timespec& modified) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t ageNs = (static_cast<int64_t>(now.tv_sec) - modified.tv_sec) * 1'000'000'000LL +
                        (now.tv_nsec - modified.tv_nsec);
  // A whole-second time needs more than three seconds of age: modified 100.0 s at now 102.5 s
  // gives 2.5e9 ns, not settled.
  const int64_t marginNs = modified.tv_nsec == 0 ? 3'000'000'000LL : 50'000'000LL;
  return ageNs > marginNs;
}

bool ChangeTimeIsSettled(const timespec& changed) {
  return trustChangeTimes.load(std::memory_order_relaxed) || TimeIsSettled(changed);
}

void TrustChangeTimesForTesting(bool trust) { trustChangeTimes = trust; }

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& host, bool followLinks) {
  struct stat info;
  const int result = followLinks ? ::stat(host.c_str(), &info) : ::lstat(host.c_str(), &info);
  if (result != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityOfStatus(info);
}

FileIdentity IdentityOfStatus(const struct ::stat& info) {
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

}  // namespace grd
