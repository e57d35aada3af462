/*
 * Takes the site's single-instance lock in the working folder and decides whether the command may
 * go on. A held lock is returned. A lock held elsewhere, or one that cannot be tried, is refused
 * with a message, unless `force` is set.
 */
#include "app/site_lock.h"

#include <cstdio>
#include <exception>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace grd {

std::unique_ptr<InstanceLock> LockSite(const SiteSettings& settings, bool force,
                                       std::string_view wayRound) {
  // Trailing backslashes are dropped but the length never falls below 3, so "D:\site\\" becomes
  // "D:\site" while "C:\" stays a drive root.
  std::string workDir = settings.workDir;
  while (workDir.size() > 3 && workDir.back() == '\\') workDir.pop_back();
  std::unique_ptr<InstanceLock> lock;
  try {
    const PathResolver paths(settings.drives);
    const Files files(paths);
    if (!files.IsFolder(workDir)) files.CreateFolders(workDir);
    lock = std::make_unique<InstanceLock>(paths.Resolve(workDir + "\\" + kSiteLockName));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "grd-hub: cannot take the site's lock in %s: %s\n", workDir.c_str(),
                 e.what());
    return nullptr;
  }
  // Held, possibly with a note worth showing; the command goes on.
  if (lock->held()) {
    if (!lock->error().empty()) std::fprintf(stderr, "grd-hub: %s\n", lock->error().c_str());
    return lock;
  }
  // An error without a holder means the lock could not be tried at all; with force the unheld lock
  // is still handed back.
  if (!lock->error().empty()) {
    std::fprintf(stderr, "grd-hub: cannot take the site's lock: %s\n", lock->error().c_str());
    return force ? std::move(lock) : nullptr;
  }
  // A holder of zero or less is not a process id to show.
  const std::string pid = lock->holder() > 0 ? std::to_string(lock->holder()) : "unknown";
  if (force) {
    std::fprintf(stderr,
                 "grd-hub: another hub (pid %s) runs on this site; its lock is %s (--force: going "
                 "on beside it)\n",
                 pid.c_str(), lock->file().c_str());
    return lock;
  }
  std::fprintf(stderr, "grd-hub: another hub (pid %s) runs on this site; its lock is %s; %.*s\n",
               pid.c_str(), lock->file().c_str(), static_cast<int>(wayRound.size()),
               wayRound.data());
  return nullptr;
}

}  // namespace grd
