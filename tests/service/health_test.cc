// The hub's health and metrics on its own web server: healthy after a cycle on the demo site,
// failing once the last cycle is two minutes old or abandoned a task, and metrics that the
// Prometheus client's own parser reads.
#include "service/health.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "demo/simulator.h"
#include "history/history.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "service/answer_text.h"
#include "service/live_view.h"
#include "tests/support/test_support.h"
#include "web/static_server.h"

namespace grd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class HealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const demo::ScaleOptions options = demo::DemoSiteOptions(kNow);
    const demo::ScaleSite made = demo::MakeScaleSite(dir_.path(), options);
    demo::DemoSimulator(dir_.path(), options).Step(kNow);
    clock_.Set(kNow);
    hub_ = std::make_unique<Hub>(LoadSiteFile(made.siteFile), clock_, launcher_);
    hub_->FormLoad();
    hub_->WaitForCycle();
    clock_.Set(kNow.AddSeconds(1));
    hub_->Tick();  // an even second: the plant feeds
    const SiteSettings& site = hub_->settings();
    server_ = std::make_unique<StaticServer>(site.web.root, hub_->site().paths(), "127.0.0.1", 0);
    AddServiceRoutes(*server_, *hub_);
    AddLiveRoutes(*server_, *hub_, dir_.path());
    server_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_read_timeout(10, 0);
  }

  void TearDown() override {
    client_.reset();
    server_->Stop();
  }

  // GET /health: the status code and the answer.
  std::pair<int, json> GetHealth() {
    const httplib::Result result = client_->Get("/health");
    if (!result) return {-1, json()};
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
    return {result->status, json::parse(result->body)};
  }

  // GET of `path`: the status and the answer, which must be JSON in valid UTF-8 (null when not).
  std::pair<int, json> GetJson(const std::string& path) {
    const httplib::Result result = client_->Get(path);
    if (!result) return {-1, json()};
    json body = json::parse(result->body, nullptr, false);
    EXPECT_FALSE(body.is_discarded()) << path << ": " << result->body.substr(0, 200);
    return {result->status, body.is_discarded() ? json() : body};
  }

  // Runs statements on a database of the site, by its Windows-form path.
  void ExecuteSql(const std::string& windowsPath, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(hub_->site().paths().Resolve(windowsPath).c_str(), &db,
                              SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK)
        << windowsPath;
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  static constexpr DateTime kNow{2026, 12, 13, 9, 1, 5};
  test::TempDir dir_;
  FakeClock clock_;
  FakeProcessLauncher launcher_;
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<StaticServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(HealthTest, HealthyAfterACycleThenFailingWhenOldOrAbandoned) {
  clock_.Set(kNow.AddSeconds(60));  // the next minute's second 5
  ASSERT_TRUE(hub_->RunMinuteTasks().ok()) << hub_->log().Text();

  auto [status, health] = GetHealth();
  ASSERT_EQ(status, 200) << health.dump(2);
  EXPECT_EQ(health["status"], "ok");
  EXPECT_FALSE(health["version"].get<std::string>().empty());
  EXPECT_EQ(health["started"], "2026-12-13 09:01:05");
  EXPECT_EQ(health["last_cycle"]["time"], "2026-12-13 09:02:05");
  EXPECT_EQ(health["last_cycle"]["age_seconds"], 0);
  EXPECT_GE(health["last_cycle"]["duration_seconds"].get<double>(), 0.0);
  EXPECT_TRUE(health["last_cycle"]["abandoned"].empty());
  EXPECT_TRUE(health["problems"].is_array());
  ASSERT_EQ(health["plant_feeds"].size(), 4u);
  int withFile = 0;
  for (const json& feed : health["plant_feeds"]) {
    EXPECT_TRUE(feed["name"].is_string());
    withFile += feed["age_seconds"].is_number() ? 1 : 0;
  }
  EXPECT_GE(withFile, 3) << health["plant_feeds"].dump();
  // The demo has late boosters and late loggers on purpose.
  const json& boosters = health["records"]["booster"];
  EXPECT_GT(boosters["on_time"].get<int>(), 0);
  EXPECT_GT(boosters["late"].get<int>(), 0);
  EXPECT_GT(health["without_fresh_data"]["stations"].get<int>(), 0);
  EXPECT_GT(health["without_fresh_data"]["loggers"].get<int>(), 0);

  // Two minutes without a cycle.
  clock_.Set(kNow.AddSeconds(180));
  std::tie(status, health) = GetHealth();
  EXPECT_EQ(status, 503);
  EXPECT_EQ(health["status"], "failing");
  EXPECT_EQ(health["reasons"][0], "no cycle for 120 s");

  // The working list of loggers no longer reads as a database: the harvest is abandoned.
  test::WriteFile(hub_->site().paths().Resolve(hub_->WorkDir() + "\\LOGERLST.mdb"),
                  "not a database");
  clock_.Set(kNow.AddSeconds(240));
  EXPECT_FALSE(hub_->RunMinuteTasks().ok());
  std::tie(status, health) = GetHealth();
  EXPECT_EQ(status, 503) << health.dump(2);
  const std::string reasons = health["reasons"].dump();
  EXPECT_NE(reasons.find("task abandoned in the last cycle: HarvestLoggers"), std::string::npos)
      << reasons;
  EXPECT_FALSE(health["problems"].empty());
}

TEST_F(HealthTest, MetricsParseWithThePrometheusClient) {
  clock_.Set(kNow.AddSeconds(60));
  ASSERT_TRUE(hub_->RunMinuteTasks().ok()) << hub_->log().Text();
  ASSERT_TRUE(client_->Get("/no-such-page.html"));  // a 404 to count
  // A request is counted once its answer is sent, so the client may ask again before that.
  httplib::Result result = client_->Get("/metrics");
  for (int i = 0;
       i < 100 && result &&
       result->body.find("grd_hub_web_requests_total{status=\"404\"} 1") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result = client_->Get("/metrics");
  }
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = result->body;
  for (const char* line :
       {"grd_hub_cycles_total{outcome=\"run\"} 1", "grd_hub_web_requests_total{status=\"404\"} 1",
        "grd_hub_records{kind=\"booster\",state=\"late\"} ",
        "grd_hub_task_duration_seconds{task=\"HarvestLoggers\"} ",
        "grd_hub_chart_pages_total{outcome=\"written\"} ",
        "grd_hub_plant_feed_age_seconds{plant=\"Wedomba\"} "}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " not in\n" << text;
  }
  // One spelling of each record state: /health's keys are the metrics' labels.
  const auto [healthStatus, health] = GetHealth();
  ASSERT_FALSE(health["records"]["booster"].empty()) << health.dump(2);
  for (const auto& [state, count] : health["records"]["booster"].items()) {
    const std::string label = "grd_hub_records{kind=\"booster\",state=\"" + state + "\"} ";
    EXPECT_NE(text.find(label), std::string::npos) << label << " not in\n" << text;
  }
  EXPECT_EQ(text.find("state=\"on time\""), std::string::npos) << text;
  EXPECT_EQ(text.find("state=\"no data\""), std::string::npos) << text;

  // Debian's python3, which holds Debian's python3-prometheus-client (a python3 of its own on
  // the PATH may not).
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const test::CommandOutput probe =
      test::RunCommand(python + " -c 'import prometheus_client' 2>/dev/null");
  if (probe.status != 0) {
    GTEST_SKIP() << "no prometheus_client for python3 (apt install python3-prometheus-client, "
                    "which scripts/setup does)";
  }
  const fs::path file = dir_.path() / "metrics.txt";
  test::WriteFile(file, text);
  const test::CommandOutput parsed = test::RunCommand(
      python +
      " -c 'import sys\nfrom prometheus_client.parser import text_string_to_metric_families"
      "\nfamilies = list(text_string_to_metric_families(open(sys.argv[1]).read()))"
      "\nprint(len(families), sum(len(f.samples) for f in families))' " +
      file.string() + " 2>&1");
  EXPECT_EQ(parsed.status, 0) << parsed.out;
  EXPECT_GE(std::stoi(parsed.out), 10) << parsed.out;
}

// The live view's data: the state of the window's models and every record, the history of one
// thing; a bad query is refused, nothing is written.
TEST_F(HealthTest, LiveStateAndHistoryAnswerReadOnly) {
  clock_.Set(kNow.AddSeconds(60));
  ASSERT_TRUE(hub_->RunMinuteTasks().ok()) << hub_->log().Text();
  clock_.Set(kNow.AddSeconds(61));
  hub_->Tick();

  const httplib::Result state = client_->Get("/api/state");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->status, 200);
  const json live = json::parse(state->body);
  EXPECT_EQ(live["clock_line"], hub_->ClockLine());
  ASSERT_EQ(live["panels"].size(), 3u);
  EXPECT_EQ(live["panels"][0]["rows"][0]["current"], hub_->panel().Text4[0].text);
  EXPECT_EQ(live["cycle"]["time"], "2026-12-13 09:02:05");
  int marked = 0;
  for (const json& record : live["records"]) marked += record.contains("mark") ? 1 : 0;
  EXPECT_GT(marked, 0);

  const httplib::Result history =
      client_->Get("/api/history?kind=booster&name=BP0001&field=P1Val&from=2026-12-12");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->status, 200) << history->body;
  const json rows = json::parse(history->body)["rows"];
  ASSERT_FALSE(rows.empty()) << history->body;
  EXPECT_EQ(rows[0]["field"], "P1Val");

  for (const char* bad : {"/api/history?kind=pump&name=BP0001", "/api/history?kind=booster",
                          "/api/history?kind=booster&name=BP0001&from=yesterday"}) {
    const httplib::Result refused = client_->Get(bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << bad;
  }
  const httplib::Result posted = client_->Post("/api/state", "", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
}

// SQL text of exactly these bytes.
std::string SqlText(std::string_view bytes) {
  std::string hex = "CAST(X'";
  for (const char c : bytes) hex += fmt::format("{:02X}", static_cast<unsigned char>(c));
  return hex + "' AS TEXT)";
}

std::string PercentEncoded(std::string_view text) {
  std::string out;
  for (const char c : text) out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  return out;
}

// Names in the lists and values in the history in any bytes: hand-kept lists are written in the
// site's code page (windows-1252 here), the store holds UTF-8. Every answer stays 200 and valid
// UTF-8, a byte that is no UTF-8 read as a character of the code page.
TEST_F(HealthTest, OutsideTextReachesTheAnswersAsUtf8) {
  const struct {
    const char* bytes;
    const char* utf8;
  } cases[] = {
      {"A", "A"},
      {"\xE9", "\u00E9"},
      {"\xFF", "\u00FF"},
      {"\x80", "\u20AC"},            // the euro sign of windows-1252
      {"\xC3\x28", "\u00C3("},       // a UTF-8 lead byte without its continuation
      {"\xC0\xAF", "\u00C0\u00AF"},  // an overlong form
      {"\x81", "\uFFFD"},            // no character in windows-1252
      {"\xC3\xA9", "\u00E9"},        // UTF-8 already, as a list imported from Access holds it
  };
  const std::string work = hub_->WorkDir();
  const std::string history = HistoryFilePath(hub_->site());
  int minute = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const std::string file = std::string("LG") + c.bytes + "X";
    const std::string fileUtf8 = std::string("LG") + c.utf8 + "X";
    ExecuteSql(work + "\\LOGERLST.mdb",
               "UPDATE Logger SET File = " + SqlText(file) + " WHERE rowid = 1;");
    ExecuteSql(work + "\\BPLIST.mdb",
               "UPDATE Booster SET Lokasi = " + SqlText(std::string("Lokasi ") + c.bytes) +
                   " WHERE File = 'BP0001';");
    clock_.Set(kNow.AddSeconds(60 * minute++));
    hub_->RunMinuteTasks();

    auto [status, health] = GetJson("/health");
    EXPECT_EQ(status, 200) << health.dump(2);
    EXPECT_NE(health["problems"].dump(), "[]");
    auto [stateStatus, state] = GetJson("/api/state");
    ASSERT_EQ(stateStatus, 200);
    bool logger = false;
    bool booster = false;
    for (const json& record : state["records"]) {
      logger = logger || record["file"] == fileUtf8;
      booster = booster || record["name"] == std::string("Lokasi ") + c.utf8;
    }
    EXPECT_TRUE(logger) << state["records"].dump();
    EXPECT_TRUE(booster) << state["records"].dump();

    // The history keeps names and values as they came; asked for by the name in UTF-8.
    const std::string kept = std::string("H") + c.bytes + std::to_string(minute);
    ExecuteSql(history, "UPDATE things SET name = " + SqlText(kept) +
                            " WHERE kind = 'booster' AND name = 'BP0002';"
                            "UPDATE readings SET vals = json_set(vals, '$.P1Val[0]', " +
                            SqlText(c.bytes) +
                            ") WHERE thing = (SELECT id FROM things WHERE name = " + SqlText(kept) +
                            ");");
    const std::string keptUtf8 = std::string("H") + c.utf8 + std::to_string(minute);
    auto [rowsStatus, rows] =
        GetJson("/api/history?kind=booster&field=P1Val&name=" + PercentEncoded(keptUtf8));
    ASSERT_EQ(rowsStatus, 200);
    EXPECT_EQ(rows["name"], keptUtf8);
    if (std::string_view(c.utf8) == "\uFFFD") {
      EXPECT_TRUE(rows["rows"].empty());  // a byte without a character cannot be asked for
    } else {
      ASSERT_FALSE(rows["rows"].empty()) << rows.dump();
      EXPECT_EQ(rows["rows"][0]["text"], c.utf8);
    }
    ExecuteSql(history, "UPDATE things SET name = 'BP0002' WHERE name = " + SqlText(kept) + ";");
  }

  // Request bytes that are no UTF-8 text are refused.
  for (const char* query : {"name=%FF", "name=%C3%28", "name=%", "name=LG%00", "name=%E9"}) {
    const httplib::Result refused = client_->Get(std::string("/api/history?kind=logger&") + query);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << query;
  }
}

// A history answer of the most rows is written as it is read, cut at 10,000; answers are made a
// few at a time, and a request that finds no place in time is told to ask again.
TEST_F(HealthTest, HistoryAnswersAreBoundedInSizeAndAtOnce) {
  clock_.Set(kNow.AddSeconds(60));
  ASSERT_TRUE(hub_->RunMinuteTasks().ok()) << hub_->log().Text();
  ExecuteSql(HistoryFilePath(hub_->site()),
             "INSERT INTO readings (minute, thing, reported, cycle, vals) "
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
             "SELECT (1700000000 + i * 60) / 60, t.id, 1700000000 + i * 60, 1700000000 + i * 60, "
             "'{\"P1Val\":[\"1.5\",1.5],\"P2Val\":[\"no data\",null]}' "
             "FROM n, things t WHERE t.kind = 'booster' AND t.name = 'BP0003';");
  const LiveViewSite site = LiveViewSite::Of(hub_->settings());
  const std::map<std::string, std::string> query = {
      {"kind", "booster"}, {"name", "BP0003"}, {"to", "2024-01-01"}};
  AnswerGate gate(2, std::chrono::minutes(1));
  const DynamicAnswer whole = HistoryAnswer(*hub_, query, site, gate);
  ASSERT_EQ(whole.status, 200);
  const json answer = json::parse(whole.body);
  EXPECT_EQ(answer["complete"], false);
  ASSERT_EQ(answer["rows"].size(), kMaxQueryRows);
  EXPECT_EQ(answer["rows"][0], json({{"field", "P1Val"},
                                     {"reported", "2023-11-14 22:14:20"},
                                     {"text", "1.5"},
                                     {"number", 1.5}}));
  EXPECT_EQ(answer["rows"][1]["number"], nullptr);
  EXPECT_GE(whole.body.size(), kLargeAnswerBytes);  // its memory goes back once sent

  // Many at once: every answer whole, never more than two made together.
  std::vector<std::thread> clients;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      if (HistoryAnswer(*hub_, query, site, gate).body != whole.body) ++wrong;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(gate.peak(), 2u);

  // Every place taken and no wait: 503, to be asked again.
  AnswerGate busy(1, std::chrono::milliseconds(0));
  {
    const AnswerGate::Place taken = busy.Enter();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(busy.Enter());
    const DynamicAnswer refused = HistoryAnswer(*hub_, query, site, busy);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "1"}}));
    EXPECT_EQ(HistoryAnswer(*hub_, {{"kind", "pump"}}, site, busy).status, 400);
  }
  EXPECT_EQ(HistoryAnswer(*hub_, query, site, busy).status, 200);
  EXPECT_EQ(busy.peak(), 1u);
}

// The answers show no host path: the activity log's lines and the problems name the site file
// and the files below the drives by their host paths, which the answers mask.
TEST_F(HealthTest, AnswersShowNoHostPaths) {
  const std::string siteFile = hub_->settings().siteFile.string();
  const std::string list = hub_->site().paths().Resolve(hub_->WorkDir() + "\\BPLIST.mdb").string();
  hub_->log().Append("GRD-HUB started (headless) with " + siteFile);
  hub_->log().Append("Site file " + siteFile + " re-read: nothing changed");
  hub_->reporter().Problem("ReadBooster " + list, list + ": cannot open (/tmp/x/y.lock)");

  const std::string root = dir_.path().string();
  const httplib::Result state = client_->Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->body.find(root), std::string::npos) << state->body;
  const std::string tail = json::parse(state->body)["log_tail"];
  EXPECT_NE(tail.find("with \u2026/grd-hub.toml\r\n"), std::string::npos) << tail;
  EXPECT_NE(tail.find("Site file \u2026/grd-hub.toml re-read"), std::string::npos) << tail;
  const httplib::Result health = client_->Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body.find(root), std::string::npos) << health->body;
  EXPECT_NE(health->body.find("\u2026/log/BPLIST.mdb: cannot open (\u2026/y.lock)"),
            std::string::npos)
      << health->body;
}

TEST(HostPathMaskTest, MasksTheHostsPathsAndNothingElse) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "real" / "c");
  fs::create_symlink(dir.path() / "real" / "c", dir.path() / "c drive");
  const std::string top = dir.path().string();
  const HostPathMask mask(dir.path() / "grd-hub.toml", {dir.path() / "e", dir.path() / "c drive"});
  const struct {
    std::string text;
    std::string masked;
  } cases[] = {
      {"GRD-HUB started with " + top + "/grd-hub.toml", "GRD-HUB started with \u2026/grd-hub.toml"},
      {"Site file " + top + "/grd-hub.toml: line 3", "Site file \u2026/grd-hub.toml: line 3"},
      {"ERROR " + top + "/e/log/BPLIST.mdb: locked", "ERROR \u2026/log/BPLIST.mdb: locked"},
      {"(" + top + "/c drive/radwin/x.txt)", "(\u2026/radwin/x.txt)"},
      {"'" + top + "/real/c/x.txt' read", "'\u2026/x.txt' read"},  // the drive's real folder
      {top + "/e", "\u2026"},
      {top + "/e2/x", "\u2026/e2/x"},
      {"cannot read /tmp/other/file.csv: gone", "cannot read \u2026/file.csv: gone"},
      {"/usr/bin/firefox, then /usr/bin/xdg-open/", "\u2026/firefox, then \u2026/xdg-open"},
      // Not host paths: Windows-form paths, addresses, words with a slash, a single name.
      {"Serving E:\\dropbox\\ on http://127.0.0.1:6010/",
       "Serving E:\\dropbox\\ on http://127.0.0.1:6010/"},
      {"e:\\log\\BPLIST.mdb not read", "e:\\log\\BPLIST.mdb not read"},
      {"GET /health and /api/state", "GET /health and /api/state"},  // no top folder "/api"
      {"12/13 a/b/c //x", "12/13 a/b/c //x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask(c.text), c.masked) << c.text;
}

TEST(LiveViewTest, OnlyOnTheLoopbackUnlessAskedFor) {
  const struct {
    const char* host;
    bool live;
    bool allowed;
  } cases[] = {{"127.0.0.1", false, true}, {"::1", false, true},       {"localhost", false, true},
               {"0.0.0.0", false, false},  {"10.1.2.3", false, false}, {"0.0.0.0", true, true}};
  for (const auto& c : cases) {
    SiteSettings settings;
    settings.web.listenHost = c.host;
    settings.web.live = c.live;
    EXPECT_EQ(LiveViewAllowed(settings), c.allowed) << c.host << " " << c.live;
  }
}

TEST(HealthRulesTest, AHubWithoutACycleIsStartingForTwoMinutes) {
  const DateTime start{2026, 12, 13, 9, 0, 0};
  const struct {
    int seconds;
    int status;
    const char* word;
  } cases[] = {{0, 200, "starting"}, {119, 200, "starting"}, {120, 503, "failing"}};
  for (const auto& c : cases) {
    HealthInput input;
    input.status.started = start;
    input.now = start.AddSeconds(c.seconds);
    const HealthAnswer answer = Health(input);
    EXPECT_EQ(answer.status, c.status) << c.seconds;
    EXPECT_EQ(json::parse(answer.json)["status"], c.word) << c.seconds;
  }
}

}  // namespace
}  // namespace grd
