// The live view's alarm list on the small fixture site with the fake clock: while the alarms are
// on, /api/state lists them as `grd-hub alarms list` does, with their phases, shelvings and the
// page's two counts, names from the lists in UTF-8; while they are off, "alarms" is null.
#include "service/live_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/hub.h"
#include "platform/process.h"
#include "service/answer_text.h"
#include "tests/support/hub_site.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

using nlohmann::json;

constexpr char kApp[] = R"(E:\dropbox\pusat\program\grd-hub)";
const DateTime kStart{2020, 12, 7, 10, 0, 5};
// The booster's list name holds a byte of the site's code page (windows-1252: e acute); the answer
// carries it in UTF-8.
const std::string kBooster = "station_late/booster/Jl. Caf\xE9";
const std::string kBoosterUtf8 = "station_late/booster/Jl. Caf\u00E9";

class LiveAlarmsTest : public ::testing::Test {
 protected:
  void StartHub(bool alarmsOn, bool sound) {
    test::MakeHubSiteLists(fixture_, kApp);
    fixture_.ExecuteSql(std::string(kApp) + "\\BPList.mdb",
                        "UPDATE Booster SET Lokasi = 'Jl. Caf' || CAST(X'E9' AS TEXT);");
    fixture_.files().CreateFolder(std::string(kApp) + "\\data\\radwin");
    // The booster's file is three hours old: late at the first cycle.
    fixture_.WriteFile(R"(E:\dropbox\Booster\bp01\data\new.txt)",
                       test::StationFile(" 12.5", "1.50", "4.2"), kStart.AddSeconds(-3 * 3600));
    SiteSettings settings;
    settings.appFolder = kApp;
    settings.workDir = R"(e:\log)";
    settings.drives = fixture_.paths().drives();
    settings.panel.jitter = false;
    settings.alarms.enabled = alarmsOn;
    settings.alarms.sound = sound;
    fixture_.clock().Set(kStart.AddSeconds(-1));
    hub_ = std::make_unique<Hub>(settings, fixture_.clock(), launcher_);
    hub_->FormLoad();
    hub_->WaitForCycle();
    fixture_.clock().Set(kStart);
    hub_->Tick();
    hub_->WaitForCycle();
    hub_->WaitForCopies();
  }

  json Alarms() {
    return json::parse(LiveStateJson(*hub_, LiveViewSite::Of(hub_->settings())))["alarms"];
  }

  static const json* Find(const json& alarms, const std::string& id) {
    for (const json& alarm : alarms["list"]) {
      if (alarm["id"] == id) return &alarm;
    }
    return nullptr;
  }

  test::SiteFixture fixture_;
  FakeProcessLauncher launcher_;
  std::unique_ptr<Hub> hub_;
};

TEST_F(LiveAlarmsTest, ListedWithPhasesShelvingsAndCounts) {
  StartHub(true, true);
  ASSERT_NE(hub_->alarms(), nullptr) << hub_->log().Text();
  json alarms = Alarms();
  ASSERT_TRUE(alarms.is_object()) << alarms.dump();
  EXPECT_EQ(alarms["sound"], true);
  const json* booster = Find(alarms, kBoosterUtf8);
  ASSERT_NE(booster, nullptr) << alarms.dump(2);
  EXPECT_EQ(*booster,
            json({{"id", kBoosterUtf8},
                  {"kind", "station_late"},
                  {"source", "booster Jl. Caf\u00E9"},
                  {"priority", "high"},
                  {"phase", "active unacknowledged"},
                  {"since", "2020-12-07 10:00:05"},
                  {"value", "2020-12-07 07:00:05"},
                  {"message", "booster Jl. Caf\u00E9 not reporting since 2020-12-07 07:00:05"},
                  {"shelved_until", nullptr},
                  {"shelve_reason", ""}}));

  // The answer holds what the alarms list, in their order; every one raised is unacknowledged.
  const std::vector<AlarmView> listed = hub_->alarms()->Listed();
  ASSERT_EQ(alarms["list"].size(), listed.size());
  ASSERT_GE(listed.size(), 2u);
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(alarms["list"][i]["id"], AnswerUtf8(listed[i].id, CodePage::Find("windows-1252")))
        << i;
  }
  const int all = static_cast<int>(listed.size());
  EXPECT_EQ(alarms["unacknowledged"], all);
  EXPECT_EQ(alarms["active"], all);

  // Acknowledged: still active, no longer unacknowledged. Another shelved: counted in neither.
  const DateTime later = kStart.AddSeconds(30);
  ASSERT_EQ(hub_->alarms()->Acknowledge(kBooster, "op", "crew sent", later), 1);
  std::string other;
  for (const AlarmView& view : listed) {
    if (view.id != kBooster) other = view.id;
  }
  ASSERT_EQ(hub_->alarms()->Shelve(other, 3600, "<b>pump</b> works", "op", later), "");
  alarms = Alarms();
  EXPECT_EQ(alarms["unacknowledged"], all - 2);
  EXPECT_EQ(alarms["active"], all - 1);
  booster = Find(alarms, kBoosterUtf8);
  ASSERT_NE(booster, nullptr);
  EXPECT_EQ((*booster)["phase"], "active acknowledged");
  const json* shelved = Find(alarms, other);
  ASSERT_NE(shelved, nullptr);
  EXPECT_EQ((*shelved)["phase"], "active unacknowledged");
  EXPECT_EQ((*shelved)["shelved_until"], "2020-12-07 11:00:35");
  EXPECT_EQ((*shelved)["shelve_reason"], "<b>pump</b> works");  // the page escapes it
}

TEST_F(LiveAlarmsTest, NullWhileTheAlarmsAreOff) {
  StartHub(false, true);  // a sound without alarms changes nothing
  EXPECT_EQ(hub_->alarms(), nullptr);
  const json state = json::parse(LiveStateJson(*hub_, LiveViewSite::Of(hub_->settings())));
  ASSERT_TRUE(state.contains("alarms"));
  EXPECT_TRUE(state["alarms"].is_null()) << state["alarms"].dump();
}

}  // namespace
}  // namespace grd
