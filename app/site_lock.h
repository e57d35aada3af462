// One hub per site: the lock in the working folder (WorkDir\grd-hub.lock) that `run` and `demo`
// hold for their whole life and `cycle` for its cycle.
#pragma once

#include <memory>
#include <string_view>

#include "core/site_settings.h"
#include "platform/instance_lock.h"

namespace grd {

inline constexpr char kSiteLockName[] = "grd-hub.lock";

// The way round a refusal beside a running hub, for a command that has no --force.
inline constexpr char kStopTheOtherHub[] = "stop it first: one hub runs on a site at a time";
// Takes the site's lock (the working folder made when missing). When another hub holds it, or
// it cannot be taken, says so on standard error and returns nullptr; with `force` it says so
// and returns a lock that is not held, and the caller goes on beside the other hub. `wayRound`
// ends the refusal beside another hub: what the command can do instead.
std::unique_ptr<InstanceLock> LockSite(const SiteSettings& settings, bool force = false,
                                       std::string_view wayRound = kStopTheOtherHub);

}  // namespace grd
