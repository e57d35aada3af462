// The operator's view in a browser: GET /live (the page, its script and stylesheet from the hub's
// static files) and GET /api/state (JSON of the window's models, the last cycle, every station
// and logger with its last report and its mark on the main map, and the list of alarms while the
// hub keeps alarms). Read-only: no request changes anything (alarms are acknowledged with
// `grd-hub alarms ack`), and nothing is answered but what the window, the published pages and
// `grd-hub alarms list` already show.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/hub.h"
#include "service/answer_text.h"
#include "web/static_server.h"

namespace grd {

class StaticServer;

// What the live view's answers take from the site file: read once, when the routes are added (a
// re-read site file replaces the settings on the ticking thread).
struct LiveViewSite {
  std::string webRoot;      // the published root, Windows form
  std::string codePage;     // in which the lists' text was written
  HostPathMask hostPaths;   // over the activity log's tail and the cycle's summary
  bool alarmSound = false;  // the page may sound new high and urgent alarms ([alarms] sound)
  MapPicture map = DefaultMainMap();  // the map the marks are placed on (LiveMap)

  static LiveViewSite Of(const SiteSettings& settings);
};

// The state as JSON, made from the hub's last live frame, status and activity log (its last lines,
// host paths masked); the map's addresses below the published root. "alarms" is null while the
// hub has none (off, or before their first evaluation), else
//   {"sound": bool, "unacknowledged": n, "active": n, "list": [{"id", "kind", "source",
//    "priority", "phase", "since", "value", "message", "shelved_until" (null when not shelved),
//    "shelve_reason"}, ...]}
// in the order of Alarms::Listed; a shelved alarm counts in neither number. Every text in UTF-8
// (see AnswerUtf8).
std::string LiveStateJson(Hub& hub, const LiveViewSite& site);

// At most `places` answers made at once; a request that finds every place taken waits up to `wait`
// for one. Many clients asking for large answers together then take the memory of a few, and the
// allocator keeps no more than that either.
class AnswerGate {
 public:
  AnswerGate(size_t places, std::chrono::milliseconds wait);
  AnswerGate(const AnswerGate&) = delete;
  AnswerGate& operator=(const AnswerGate&) = delete;

  // A place, held while it lives; false when none came free in time.
  class Place {
   public:
    explicit Place(AnswerGate* gate) : gate_(gate) {}
    Place(Place&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (gate_ != nullptr) gate_->Leave();
    }
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    AnswerGate* gate_;
  };

  Place Enter();
  // The most places held at once so far.
  size_t peak() const;

 private:
  void Leave();

  const size_t places_;
  const std::chrono::milliseconds wait_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  size_t taken_ = 0;
  size_t peak_ = 0;
};

// History answers made at once, and how long a request waits for its turn before 503.
inline constexpr size_t kHistoryAnswersAtOnce = 2;
inline constexpr std::chrono::milliseconds kHistoryAnswerWait{2000};

// GET /api/history?kind=&name=&field=&from=&to=: the history's rows of one thing (its File; a
// plant feed's plant name, in UTF-8 as /api/state gives it), by reported time, at most 10,000
// ("complete": false when cut there); 400 for a bad query; 503 with Retry-After when no place of
// the gate comes free in time. Read-only.
DynamicAnswer HistoryAnswer(Hub& hub, const std::map<std::string, std::string>& query,
                            const LiveViewSite& site, AnswerGate& gate);

// Whether the live view may be served on this listen address: always on the loopback
// (127.0.0.0/8, ::1, localhost), elsewhere only with [web] live = true.
bool LiveViewAllowed(const SiteSettings& settings);

// Adds /live, /live/live.js, /live/live.css, /api/state and /api/history when LiveViewAllowed; the
// page's files are read from `assets` (the hub's static files) on each request. Call before Start.
void AddLiveRoutes(StaticServer& server, Hub& hub, const std::filesystem::path& assets);

}  // namespace grd
