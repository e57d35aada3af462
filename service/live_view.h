// The operator's view in a browser: GET /live (the page, its script and stylesheet from the hub's
// static files) and GET /api/state (JSON of the window's models, the last cycle, every station
// and logger with its last report and its mark on the main map). Read-only: no request changes
// anything, and nothing is answered but what the window and the published pages already show.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/hub.h"
#include "web/static_server.h"

namespace grd {

class StaticServer;

// What the live view's answers take from the site file: read once, when the routes are added (a
// re-read site file replaces the settings on the ticking thread).
struct LiveViewSite {
  std::string webRoot;   // the published root, Windows form
  std::string codePage;  // in which the lists' text was written

  static LiveViewSite Of(const SiteSettings& settings);
};

// The state as JSON, made from the hub's last live frame, status and activity log; the map's
// addresses below the published root. Every text in UTF-8 (see AnswerUtf8).
std::string LiveStateJson(Hub& hub, const LiveViewSite& site);

// GET /api/history?kind=&name=&field=&from=&to=: the history's rows of one thing (its File; a
// plant feed's plant name, in UTF-8 as /api/state gives it), by reported time, at most 10,000
// ("complete": false when cut there); 400 for a bad query. Read-only.
DynamicAnswer HistoryAnswer(Hub& hub, const std::map<std::string, std::string>& query,
                            const LiveViewSite& site);

// Whether the live view may be served on this listen address: always on the loopback
// (127.0.0.0/8, ::1, localhost), elsewhere only with [web] live = true.
bool LiveViewAllowed(const SiteSettings& settings);

// Adds /live, /live/live.js, /live/live.css, /api/state and /api/history when LiveViewAllowed; the
// page's files are read from `assets` (the hub's static files) on each request. Call before Start.
void AddLiveRoutes(StaticServer& server, Hub& hub, const std::filesystem::path& assets);

}  // namespace grd
