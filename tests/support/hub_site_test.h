// The base of the hub's end-to-end tests on the small site of hub_site.h: the site made at
// 00:00:04 on 7 December 2020, the settings of a hub on it, and the steps every such test takes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/hub.h"
#include "platform/process.h"
#include "tests/support/hub_site.h"
#include "tests/support/site_fixture.h"

namespace grd::test {

class HubSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.clock().Set(DateTime{2020, 12, 7, 0, 0, 4});
    MakeHubSite(fixture_, kHubSiteApp);
    settings_ = HubSiteSettings(fixture_, kHubSiteApp);
  }

  // The hub goes first: its threads and sinks may use what the tests derived from this keep.
  void TearDown() override { hub_.reset(); }

  void MakeLists() { MakeHubSiteLists(fixture_, kHubSiteApp); }

  // Writes the stations' files and the HWM export as they stand at the time of a cycle.
  void FeedStations(const DateTime& now, const std::string& p1) {
    FeedHubSiteStations(fixture_, now, p1);
  }

  // One tick at the clock's time (second 5), and waits for the cycle it starts.
  void CycleAt(const DateTime& at) {
    fixture_.clock().Set(at);
    hub_->Tick();
    hub_->WaitForCycle();
    hub_->WaitForCopies();
  }

  SiteFixture fixture_;
  SiteSettings settings_;
  FakeProcessLauncher launcher_;
  std::unique_ptr<Hub> hub_;
};

}  // namespace grd::test
