// The operator's view in a browser: GET /live (the page, its script and stylesheet from the hub's
// static files) and GET /api/state (JSON of the window's models, the last cycle, every station
// and logger with its last report and its mark on the main map). Read-only: no request changes
// anything, and nothing is answered but what the window and the published pages already show.
#pragma once

#include <filesystem>
#include <string>

#include "core/hub.h"

namespace grd {

class StaticServer;

// The state as JSON, made from the hub's last live frame, status and activity log.
std::string LiveStateJson(Hub& hub);

// Whether the live view may be served on this listen address: always on the loopback
// (127.0.0.0/8, ::1, localhost), elsewhere only with [web] live = true.
bool LiveViewAllowed(const SiteSettings& settings);

// Adds /live, /live/live.js, /live/live.css and /api/state when LiveViewAllowed; the page's
// files are read from `assets` (the hub's static files) on each request. Call before Start.
void AddLiveRoutes(StaticServer& server, Hub& hub, const std::filesystem::path& assets);

}  // namespace grd
