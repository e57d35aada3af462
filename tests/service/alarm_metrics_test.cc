// The alarms and the records' report ages in /metrics and /health of a small hub site with its
// alarms on and two webhook channels (one answering, one failing): the lines an outside Prometheus
// reads, label values escaped, and the answer and the site's alerting rules accepted by promtool.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/hub.h"
#include "platform/process.h"
#include "service/health.h"
#include "tests/support/hub_site.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_support.h"
#include "web/static_server.h"

namespace grd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kApp[] = R"(E:\dropbox\pusat\program\grd-hub)";
constexpr auto kLimit = std::chrono::seconds(30);

std::string App(const std::string& rest) { return std::string(kApp) + "\\" + rest; }

// promtool with its arguments, the file on its standard input when given; the status and what it
// said. Fails the test when promtool is missing.
test::CommandOutput Promtool(const std::string& args, const fs::path& input = {}) {
  if (test::RunCommand("command -v promtool >/dev/null").status != 0) {
    ADD_FAILURE() << "promtool not found: install Debian's prometheus package (scripts/setup "
                     "does; its service need not run)";
    return {};
  }
  return test::RunCommand("promtool " + args + (input.empty() ? "" : " <'" + input.string() + "'") +
                          " 2>&1");
}

// Webhooks on the loopback interface: /ok answers 200, /bad 500.
class Receiver {
 public:
  Receiver() {
    server_.Post("/ok", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{}", "application/json");
    });
    server_.Post("/bad", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Receiver() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

NotifyChannel Webhook(const char* name, const std::string& url) {
  NotifyChannel channel;
  channel.name = name;
  channel.kind = NotifyKind::kWebhook;
  channel.url = url;
  channel.timeoutSeconds = 10;
  return channel;
}

class AlarmMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.clock().Set(kStart.AddSeconds(-1));
    test::MakeHubSiteLists(fixture_, kApp);
    // The booster's name with what a label value must escape and a letter of the site's code
    // page (windows-1252); a second booster of the same name, older.
    fixture_.ExecuteSql(
        App("BPList.mdb"),
        std::string("UPDATE Booster SET Lokasi = 'Jl. \"Merdeka\" ' || char(92) || ' 1' || "
                    "char(10) || CAST(X'E9' AS TEXT);"
                    "INSERT INTO Booster (File, Lokasi, PosX, PosY, ") +
            test::kStationFields + ") SELECT 'bp02', Lokasi, 30, 40, " + test::kStationSettings +
            " FROM Booster;");
    fixture_.files().CreateFolder(App("data\\radwin"));
    for (const char* batch : {"minutely.bat", "05minly.bat", "hourly.bat"}) {
      fixture_.WriteFile(App(batch), "echo\r\n");
    }
    // The boosters report; the ALB booster, the plant and the HWM logger never did.
    fixture_.WriteFile(R"(E:\dropbox\Booster\bp01\data\new.txt)",
                       test::StationFile(" 12.5", "1.50", "4.2"), kStart.AddSeconds(-3));
    fixture_.WriteFile(R"(E:\dropbox\Booster\bp02\data\new.txt)",
                       test::StationFile(" 12.5", "1.50", "4.2"), kStart.AddSeconds(-600));

    SiteSettings settings;
    settings.appFolder = kApp;
    settings.workDir = R"(e:\log)";
    settings.drives = fixture_.paths().drives();
    settings.panel.jitter = false;
    settings.alarms.enabled = true;
    settings.notify = {Webhook("duty", receiver_.Url("/ok")),
                       Webhook("pager", receiver_.Url("/bad"))};
    hub_ = std::make_unique<Hub>(settings, fixture_.clock(), launcher_);
    hub_->FormLoad();
    hub_->WaitForCycle();

    server_ = std::make_unique<StaticServer>(App("web"), hub_->site().paths(), "127.0.0.1", 0);
    AddServiceRoutes(*server_, *hub_);
    server_->Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_read_timeout(10, 0);
  }

  void TearDown() override {
    client_.reset();
    server_->Stop();
  }

  std::string Get(const char* path) {
    const httplib::Result result = client_->Get(path);
    if (!result) return "<no answer>";
    return result->body;
  }

  static constexpr DateTime kStart{2020, 12, 7, 0, 0, 5};
  Receiver receiver_;  // outlives the hub: its channels may be sending when it stops
  test::SiteFixture fixture_;
  FakeProcessLauncher launcher_;
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<StaticServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(AlarmMetricsTest, AlarmsReportAgesAndNotificationsReadByPromtool) {
  fixture_.clock().Set(kStart);
  hub_->Tick();
  ASSERT_TRUE(hub_->WaitForCycleFor(kLimit));
  ASSERT_NE(hub_->alarms(), nullptr) << hub_->log().Text();
  ASSERT_TRUE(hub_->WaitForNotifications(kLimit));
  // The plant's alarm shelved; the ALB booster's acknowledged.
  ASSERT_EQ(hub_->alarms()->Shelve("station_late/plant/Station", 3600, "works", "ops", kStart), "");
  ASSERT_EQ(hub_->alarms()->Acknowledge("station_late/ALB booster/Station", "ops", "", kStart), 1);
  fixture_.clock().Set(kStart.AddSeconds(5));  // before the failing channel tries again

  const std::string metrics = Get("/metrics");
  const std::string booster = "Jl. \\\"Merdeka\\\" \\\\ 1\\n\u00E9";
  for (const std::string& line : std::vector<std::string>{
           "grd_hub_alarms{priority=\"high\",state=\"active_unacknowledged\"} 0",
           "grd_hub_alarms{priority=\"high\",state=\"active_acknowledged\"} 1",
           "grd_hub_alarms{priority=\"high\",state=\"shelved\"} 1",
           "grd_hub_alarms{priority=\"medium\",state=\"active_unacknowledged\"} 1",  // HW01
           "grd_hub_alarms{priority=\"urgent\",state=\"cleared_unacknowledged\"} 0",
           "grd_hub_alarms_unacknowledged{priority=\"high\"} 0",
           "grd_hub_alarms_unacknowledged{priority=\"medium\"} 1",
           "grd_hub_notifications_total{channel=\"duty\",outcome=\"sent\"} 1",
           "grd_hub_notifications_total{channel=\"duty\",outcome=\"failed\"} 0",
           "grd_hub_notifications_total{channel=\"pager\",outcome=\"sent\"} 0",
           "grd_hub_notifications_total{channel=\"pager\",outcome=\"failed\"} 1",
           // Two boosters of one name: the older report.
           "grd_hub_report_age_seconds{kind=\"booster\",name=\"" + booster + "\"} 605",
           "grd_hub_report_age_seconds{kind=\"logger\",name=\"Kota\"} 310",
       }) {
    EXPECT_NE(metrics.find(line + "\n"), std::string::npos) << line << " not in\n" << metrics;
  }
  // No report, no age: the ALB booster, the plant and the HWM logger.
  for (const char* none : {"kind=\"alb_booster\"", "kind=\"plant\"", "name=\"Pasar\""}) {
    EXPECT_EQ(metrics.find(std::string("grd_hub_report_age_seconds{") + none), std::string::npos)
        << none;
  }

  const json health = json::parse(Get("/health"));
  EXPECT_EQ(health["alarms"],
            json({{"active", 2},
                  {"shelved", 1},
                  {"unacknowledged", {{"urgent", 0}, {"high", 0}, {"medium", 1}, {"low", 0}}}}))
      << health.dump(2);

  const fs::path file = fixture_.root() / "metrics.txt";
  test::WriteFile(file, metrics);
  const test::CommandOutput checked = Promtool("check metrics", file);
  EXPECT_EQ(checked.status, 0) << checked.out;
}

// The alerting rules offered to sites: valid, and each alert fires on the series the hub gives.
TEST(PrometheusRulesTest, RulesCheckAndPassTheirUnitTests) {
  const test::CommandOutput checked =
      Promtool(std::string("check rules '") + GRD_HUB_RULES_DIR + "/grd-hub-rules.yml'");
  EXPECT_EQ(checked.status, 0) << checked.out;
  const test::CommandOutput tested =
      Promtool(std::string("test rules '") + GRD_HUB_RULES_DIR + "/grd-hub-rules.test.yml'");
  EXPECT_EQ(tested.status, 0) << tested.out;
}

}  // namespace
}  // namespace grd
