/*
 * Turns the hub's last live frame, status, activity log and alarms into the JSON the browser page
 * polls, and answers history queries by streaming rows straight into a JSON text. LiveViewSite
 * captures the settings once at route time, and every handler works from that copy. History
 * answers pass through an AnswerGate that bounds how many are built at once; the Place returned by
 * Enter gives its slot back when destroyed. AddLiveRoutes wires the page files, /api/state and
 * /api/history into the static server, but only when LiveViewAllowed.
 */
#include "service/live_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "alarms/alarms.h"
#include "core/site_freshness.h"
#include "history/history.h"
#include "history/local_history.h"
#include "platform/patterns.h"
#include "service/answer_text.h"
#include "web/static_server.h"

namespace grd {
namespace {

using nlohmann::json;

// Lines of the activity log's tail in the state.
constexpr size_t kLogTailLines = 40;

// A picture's name relative to the data folder, with Windows separators.
std::string WindowsForm(std::string name) {
  // Every forward slash becomes a backslash, so "maps/main.png" is joined as "maps\main.png" below
  // the data folder in LiveStateJson.
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// The top byte is masked off and the rest printed as six upper-case hex digits: 0x1234ABCD gives
// "#34ABCD".
std::string Colour(uint32_t rgb) { return fmt::format("#{:06X}", rgb & 0xFFFFFF); }

// One row of a panel: caption of its button (empty: none), name, maximum, current, production.
json Row(const LiveFrame& frame, int index, const std::string& button, bool named) {
  const ProductionPanel& panel = frame.panel;
  const PanelCell& current = panel.Text4[index];
  const uint32_t feed = frame.feedColour[index];
  // Any feed colour other than kPanelWhite marks the row as blinking and replaces the cell's own
  // background in current_colour.
  const bool blink = feed != kPanelWhite;
  json row = {{"button", button},
              {"name", named ? panel.Text5[index].text : std::string()},
              {"maximum", panel.Text6[index].text},
              {"current", current.text},
              {"current_colour", Colour(blink ? feed : current.background)},
              {"blink", blink},
              {"production", panel.Text3[index].text}};
  return row;
}

json Panels(const LiveFrame& frame) {
  const ProductionPanel& panel = frame.panel;
  // Rows come from fixed cell indices: plants use cells 0 to 6 with Command3's captions, the mini
  // plants cells 7 to 11 with WTB[1..5], the wells cells 31 to 35 with SBB[1..5]; totals use cells
  // 20, 21 and 30 with no caption.
  json plants = {{"title", "Instalasi Pengolahan Air"}, {"rows", json::array()}};
  for (int i = 0; i <= 6; ++i) plants["rows"].push_back(Row(frame, i, panel.Command3[i], true));
  plants["total"] = Row(frame, 20, "", false);
  json mini = {{"title", "WT Plant Mini"}, {"rows", json::array()}};
  for (int i = 1; i <= 5; ++i) mini["rows"].push_back(Row(frame, i + 6, panel.WTB[i], true));
  mini["total"] = Row(frame, 21, "", false);
  json wells = {{"title", "Sumur Bor (52 Unit)"}, {"rows", json::array()}};
  for (int i = 1; i <= 5; ++i) wells["rows"].push_back(Row(frame, i + 30, panel.SBB[i], true));
  wells["total"] = Row(frame, 30, "", false);
  wells["page_first"] = panel.SBPage;
  return json::array({plants, mini, wells});
}

// The last lines of the activity log; the host's paths in them masked (a reload names the site
// file, an error the file it could not read).
std::string LogTail(const ActivityLog& log, const HostPathMask& hostPaths) {
  const size_t count = log.LineCount();
  const ActivityLog::Tail tail = log.LinesSince(count > kLogTailLines ? count - kLogTailLines : 0);
  std::string_view text = tail.text;
  if (!tail.complete) {  // the whole log, its first line cut: from the first whole line
    // Without a CRLF in the text nothing is kept, since the only line there is the cut one.
    const size_t end = text.find("\r\n");
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
  }
  return hostPaths(text);
}

std::string ReadAsset(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A file that cannot be opened gives an empty string; so does an empty file, and AddLiveRoutes
  // answers 404 to either.
  return in ? bytes.str() : std::string();
}

bool IsLoopback(const std::string& host) {
  // Matches by text only: any host starting "127." counts, as do "::1" and "localhost"; no name is
  // resolved.
  return host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

DynamicAnswer JsonError(int status, const std::string& message) {
  return DynamicAnswer{status, "application/json", AnswerJson(json{{"error", message}})};
}

// The alarms as the page lists them; null while the hub has none.
json AlarmsJson(Alarms* alarms, bool sound) {
  // A null pointer means the hub has no alarms yet, and the page gets JSON null rather than an
  // empty list.
  if (alarms == nullptr) return nullptr;
  json list = json::array();
  int unacknowledged = 0;
  int active = 0;
  for (const AlarmView& alarm : alarms->Listed()) {
    // A shelved alarm is listed but counted in neither total; unacknowledged counts active or
    // cleared alarms still awaiting acknowledgement, active counts both active phases.
    if (!alarm.shelvedUntil) {
      unacknowledged +=
          alarm.phase == AlarmPhase::kActiveUnacked || alarm.phase == AlarmPhase::kClearedUnacked;
      active +=
          alarm.phase == AlarmPhase::kActiveUnacked || alarm.phase == AlarmPhase::kActiveAcked;
    }
    list.push_back(
        {{"id", alarm.id},
         {"kind", alarm.kind},
         {"source", alarm.source},
         {"priority", std::string(AlarmPriorityName(alarm.priority))},
         {"phase", std::string(AlarmPhaseName(alarm.phase))},
         {"since", alarm.since.ToIsoText()},
         {"value", alarm.value},
         {"message", alarm.message},
         {"shelved_until", alarm.shelvedUntil ? json(alarm.shelvedUntil->ToIsoText()) : json()},
         {"shelve_reason", alarm.shelveReason}});
  }
  return {{"sound", sound},
          {"unacknowledged", unacknowledged},
          {"active", active},
          {"list", std::move(list)}};
}

}  // namespace

LiveViewSite LiveViewSite::Of(const SiteSettings& settings) {
  return LiveViewSite{settings.web.root, settings.codepage, HostPathMask(settings),
                      settings.alarms.sound, LiveMap(settings)};
}

DynamicAnswer HistoryAnswer(Hub& hub, const std::map<std::string, std::string>& query,
                            const LiveViewSite& site, AnswerGate& gate) {
  // An absent parameter reads as an empty string, so a missing kind fails the kind check and a
  // missing name the name check.
  auto value = [&](const char* name) {
    const auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  };
  // Every name and value is checked before any is used, so one bad byte anywhere answers 400
  // without touching the history.
  for (const auto& [name, text] : query) {
    if (!CleanRequestText(name) || !CleanRequestText(text)) {
      return JsonError(400, "the query holds bytes that are not UTF-8 text");
    }
  }
  HistoryQuery wanted;
  wanted.kind = value("kind");
  wanted.name = value("name");
  wanted.field = value("field");
  if (std::find(std::begin(kKeptKinds), std::end(kKeptKinds), wanted.kind) ==
      std::end(kKeptKinds)) {
    return JsonError(400, "kind must be booster, ALB booster, plant, logger or plant feed");
  }
  if (wanted.name.empty()) return JsonError(400, "name is missing");
  // A hand-kept list holds the name in the site's code page, and the history keeps it as it was.
  const CodePage& codePage = CodePage::Find(site.codePage);
  // The second name is kept only when encoding changes the text and decoding gives the request
  // back exactly; a name encoding leaves unchanged adds none.
  if (std::string listName = codePage.Encode(wanted.name);
      listName != wanted.name && codePage.Decode(listName) == wanted.name) {
    wanted.alsoName = std::move(listName);
  }
  // Each bound is optional; a given bound must parse as ISO time or the request is refused, and
  // the parsed time goes to from or to by the loop's name.
  for (const char* end : {"from", "to"}) {
    const std::string text = value(end);
    if (text.empty()) continue;
    const std::optional<DateTime> time = DateTime::ParseIso(text);
    if (!time) return JsonError(400, std::string(end) + " wants YYYY-MM-DD[ HH:MM:SS]");
    (std::string_view(end) == "from" ? wanted.from : wanted.to) = time;
  }
  // The gate is entered only after the query is validated, so bad requests never wait; the Place
  // is held until this function returns, covering the whole read.
  const AnswerGate::Place place = gate.Enter();
  if (!place) {
    DynamicAnswer busy = JsonError(503, "the history is busy answering others; ask again");
    busy.headers.emplace_back("Retry-After", "1");
    return busy;
  }
  // The answer's text is written row by row as the rows are read: no copy of the rows and no
  // document of them is held.
  std::string body = "{\"kind\":";
  AppendJsonString(wanted.kind, body);
  body += ",\"name\":";
  AppendJsonString(wanted.name, body);
  body += ",\"rows\":[";
  std::string text;
  size_t given = 0;
  try {
    given = QueryHistory(hub.site().paths().Resolve(HistoryFilePath(hub.site())), wanted,
                         [&](const HistoryRow& row) {
                           // A '[' as the last character means no row has been written yet, so the
                           // first row gets no leading comma.
                           body += body.back() == '[' ? "{\"field\":" : ",{\"field\":";
                           text.clear();
                           AppendAnswerUtf8(row.field, codePage, text);
                           AppendJsonString(text, body);
                           body += ",\"reported\":\"";
                           body += row.reported.ToIsoText();
                           body += "\",\"text\":";
                           text.clear();
                           AppendAnswerUtf8(row.text, codePage, text);
                           AppendJsonString(text, body);
                           body += ",\"number\":";
                           AppendJsonNumber(row.number, body);
                           body += '}';
                         });
  } catch (const std::exception&) {
    return JsonError(503, "the history cannot be read");
  }
  body += "],\"complete\":";
  // complete is false as soon as the row count reaches kMaxQueryRows, even if exactly that many
  // rows existed.
  body += given < kMaxQueryRows ? "true}" : "false}";
  return DynamicAnswer{200, "application/json", std::move(body)};
}

AnswerGate::AnswerGate(size_t places, std::chrono::milliseconds wait)
    : places_(std::max<size_t>(places, 1)), wait_(wait) {}

AnswerGate::Place AnswerGate::Enter() {
  std::unique_lock lock(mutex_);
  // Waits up to wait_ for a free place; a timeout returns an empty Place whose destructor does not
  // call Leave, so taken_ only falls for places really granted.
  if (!freed_.wait_for(lock, wait_, [this] { return taken_ < places_; })) return Place(nullptr);
  peak_ = std::max(peak_, ++taken_);
  return Place(this);
}

void AnswerGate::Leave() {
  {
    std::lock_guard lock(mutex_);
    --taken_;
  }
  // The waiter is woken after the lock is released, so it can take the mutex at once; one place
  // freed wakes one waiter.
  freed_.notify_one();
}

size_t AnswerGate::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::string LiveStateJson(Hub& hub, const LiveViewSite& site) {
  json state;
  const DateTime now = hub.site().clock.Now();
  state["now"] = now.ToIsoText();
  if (const std::shared_ptr<const LiveFrame> frame = hub.LastLiveFrame()) {
    state["clock_line"] = frame->clockLine;
    state["panels"] = Panels(*frame);
    state["grand_total"] = frame->panel.Text4[25].text;
    state["plant_state"] = frame->plantState;
    state["marquee"] = frame->marqueeText;
  } else {
    state["clock_line"] = "";
    state["panels"] = json::array();
    state["grand_total"] = "";
    state["plant_state"] = json::array();
    state["marquee"] = "";
  }
  state["log_tail"] = LogTail(hub.log(), site.hostPaths);

  const HubStatus::Snapshot status = hub.status().Read();
  if (status.last) {
    // age_seconds is the gap in whole seconds between now and the cycle's minute: a cycle at
    // 10:00:00 read at 10:01:30 gives 90.
    state["cycle"] = {{"time", status.last->minute.ToIsoText()},
                      {"age_seconds", now.SecondSerial() - status.last->minute.SecondSerial()},
                      {"summary", site.hostPaths(status.last->summary)}};
  } else {
    state["cycle"] = nullptr;
  }

  json records = json::array();
  if (status.freshness) {
    for (const ReportEntry& entry : status.freshness->entries) {
      json item = {
          {"kind", std::string(ReportKindName(entry.kind))},
          {"name", entry.name},
          {"file", entry.file},
          {"last_report", entry.lastReport ? json(entry.lastReport->ToIsoText()) : json(nullptr)},
          {"state", std::string(FreshnessName(entry.state))}};
      if (entry.mark) {
        item["mark"] = {{"id", entry.mark->id},
                        {"top", entry.mark->top},
                        {"left", entry.mark->left},
                        {"class", entry.mark->cssClass}};
      }
      records.push_back(std::move(item));
    }
  }
  state["records"] = std::move(records);
  const std::string data = hub.site().DataFolder();
  // The picture and page are built as Windows paths under the data folder and turned into URL
  // paths below the published root; when PublishedUrlPath gives no address the field is an empty
  // string.
  state["map"] = {
      {"picture",
       PublishedUrlPath(site.webRoot, data + "\\" + WindowsForm(site.map.picture)).value_or("")},
      {"page", PublishedUrlPath(site.webRoot, data + "\\new.html").value_or("")},
      {"width", site.map.width},
      {"height", site.map.height}};
  // The lists' names reach the alarms' texts in the site's code page, as they reach the records.
  state["alarms"] = AlarmsJson(hub.alarms(), site.alarmSound);
  // ToAnswerUtf8 runs over the whole finished document, so every text gathered above is converted
  // with the one code page.
  ToAnswerUtf8(state, CodePage::Find(site.codePage));
  return AnswerJson(state);
}

bool LiveViewAllowed(const SiteSettings& settings) {
  return settings.web.live || IsLoopback(settings.web.listenHost);
}

void AddLiveRoutes(StaticServer& server, Hub& hub, const std::filesystem::path& assets) {
  if (!LiveViewAllowed(hub.settings())) return;
  struct File {
    const char* path;
    const char* name;
    const char* type;
  };
  for (const File& file : {File{"/live", "live.html", "text/html; charset=utf-8"},
                           File{"/live/live.js", "live.js", "text/javascript; charset=utf-8"},
                           File{"/live/live.css", "live.css", "text/css; charset=utf-8"}}) {
    const std::filesystem::path source = assets / file.name;
    const std::string type = file.type;
    // Each route captures its own copies of the path and type and reads the file per request, so
    // the assets can change while the hub runs.
    server.AddRoute(file.path, [source, type] {
      std::string bytes = ReadAsset(source);
      if (bytes.empty()) return DynamicAnswer{404, "text/plain; charset=utf-8", "Not Found\n"};
      return DynamicAnswer{200, type, std::move(bytes)};
    });
  }
  const LiveViewSite site = LiveViewSite::Of(hub.settings());
  // hub is captured by reference, so it must outlive the server's handling of these routes.
  server.AddRoute("/api/state", [&hub, site] {
    return DynamicAnswer{200, "application/json", LiveStateJson(hub, site)};
  });
  auto gate = std::make_shared<AnswerGate>(kHistoryAnswersAtOnce, kHistoryAnswerWait);
  server.AddRoute("/api/history", [&hub, site, gate](const StaticServer::QueryParameters& query) {
    return HistoryAnswer(hub, query, site, *gate);
  });
}

}  // namespace grd
