// [history] in the site file: every key read, defaults without it, faults named by file and line.
#include <gtest/gtest.h>

#include <string>

#include "core/site_settings.h"

namespace grd {
namespace {

// With no [history] table the history stays on and each field takes its default; passwordFile is
// not checked here.
TEST(HistorySettingsTest, DefaultsWithoutTheTable) {
  const HistorySettings history = ParseSiteText("", "grd-hub.toml").history;
  EXPECT_TRUE(history.enabled);
  EXPECT_EQ(history.site, "");
  EXPECT_EQ(history.keepDays, 400);
  EXPECT_EQ(history.postgres, "");
  EXPECT_EQ(history.timeout, std::chrono::seconds(5));
}

TEST(HistorySettingsTest, ReadsEveryKey) {
  // The site file's full path is given so that a relative password_file can be resolved against
  // its folder.
  const HistorySettings history =
      ParseSiteText(
          "[history]\nenabled = false\nsite = 'north'\nkeep_days = 30\n"
          "postgres = 'postgresql://hub@db/scada'\npassword_file = 'secrets/pg'\ntimeout = 2.5\n",
          "/srv/site/grd-hub.toml")
          .history;
  EXPECT_FALSE(history.enabled);
  EXPECT_EQ(history.site, "north");
  EXPECT_EQ(history.keepDays, 30);
  EXPECT_EQ(history.postgres, "postgresql://hub@db/scada");
  EXPECT_EQ(history.passwordFile, "/srv/site/secrets/pg");  // beside the site file
  // A fractional timeout in seconds becomes milliseconds: 2.5 gives 2500, and a whole 3 gives
  // three seconds.
  EXPECT_EQ(history.timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(ParseSiteText("[history]\ntimeout = 3\n", "x.toml").history.timeout,
            std::chrono::seconds(3));
}

TEST(HistorySettingsTest, FaultsNameTheKeyAndLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"[history]\nkeep = 3\n", "grd-hub.toml:2: unknown key 'keep' in [history]"},
      {"[history]\nkeep_days = 0\n", "grd-hub.toml:2: bad value '0' for 'history.keep_days'"},
      {"[history]\nkeep_days = '9'\n", "grd-hub.toml:2: 'history.keep_days' must be a whole"},
      {"[history]\ntimeout = 0\n", "grd-hub.toml:2: bad value"},
      {"[history]\ntimeout = 'long'\n", "grd-hub.toml:2: 'history.timeout' must be a number"},
      {"[history]\npostgres = ''\n", "grd-hub.toml:2: bad value '' for 'history.postgres'"},
      {"[history]\nenabled = 1\n", "grd-hub.toml:2: 'history.enabled' must be true or false"},
  };
  // A text that parses without throwing leaves message empty, and the prefix check below then
  // fails for that case.
  for (const auto& [text, expected] : cases) {
    std::string message;
    try {
      ParseSiteText(text, "grd-hub.toml");
    } catch (const SiteFileError& e) {
      message = e.what();
    }
    // rfind at position 0 is a starts-with test, so an expected text may stop short of the full
    // message.
    EXPECT_EQ(message.rfind(expected, 0), 0u) << text << "message: " << message;
  }
}

}  // namespace
}  // namespace grd
