// The site file read again while the hub runs (SIGHUP): what may change applies from the next
// cycle, a broken file leaves the running settings, and what takes a restart is said so.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/hub.h"
#include "core/site_settings.h"
#include "platform/process.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

constexpr char kStatusFile[] = R"(E:\dropbox\pusat\program\grd-hub\data\new.txt)";

class SiteReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.files().CreateFolders(R"(E:\dropbox\pusat\program\grd-hub\data)");
    WriteSiteFile("");
    hub_ = std::make_unique<Hub>(LoadSiteFile(SiteFile()), fixture_.clock(), launcher_);
  }

  std::filesystem::path SiteFile() const { return fixture_.root() / "grd-hub.toml"; }

  // The site file of the fixture's site, with `extra` lines before the tables.
  void WriteSiteFile(const std::string& extra, const std::string& workDir = R"(e:\log)") {
    std::string text =
        "app_folder = 'E:\\dropbox\\pusat\\program\\grd-hub'\n"
        "work_dir = '" +
        workDir + "'\n" + extra + "[drives]\n";
    for (const auto& [letter, folder] : fixture_.paths().drives()) {
      text += std::string(1, letter) + " = '" + folder.string() + "'\n";
    }
    text += "[panel]\njitter = false\n";
    test::WriteFile(SiteFile(), text);
  }

  // The date line of the server status file the next cycle writes.
  std::string StatusDateAfterACycle() {
    hub_->RunMinuteTasks();
    const std::string text = fixture_.ReadFile(kStatusFile);
    const size_t start = text.find("TERKINI\r\n") + 9;
    return text.substr(start, text.find("\r\n", start) - start);
  }

  bool Logged(const std::string& text) const {
    return hub_->log().Text().find(text) != std::string::npos;
  }

  test::SiteFixture fixture_;
  FakeProcessLauncher launcher_;
  std::unique_ptr<Hub> hub_;
};

TEST_F(SiteReloadTest, AChangedFileAppliesFromTheNextCycle) {
  EXPECT_EQ(StatusDateAfterACycle(), "07 December 2020 - 10:20:30");
  WriteSiteFile("names = 'id'\ncodepage = 'windows-1250'\n");
  hub_->ReloadSiteFile();
  EXPECT_TRUE(Logged("re-read: names, codepage from the next cycle")) << hub_->log().Text();
  EXPECT_EQ(StatusDateAfterACycle(), "07 Desember 2020 - 10:20:30");
  EXPECT_EQ(hub_->settings().codepage, "windows-1250");
  EXPECT_EQ(hub_->site().codePage, "windows-1250");
}

TEST_F(SiteReloadTest, ABrokenFileIsReportedWithItsLineAndKeyAndTheSettingsStay) {
  const struct {
    const char* extra;
    const char* said;  // line 3 is the first of `extra`
  } cases[] = {
      {"names = 'id'\nnames_typo = 1\n", ":4: "},
      {"names = 'fr'\n", ":3: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    WriteSiteFile(c.extra);
    hub_->ReloadSiteFile();
    const std::string text = hub_->log().Text();
    const size_t error = text.rfind("ERROR Site file not re-read, the running settings stay: ");
    ASSERT_NE(error, std::string::npos) << text;
    const std::string line = text.substr(error, text.find('\n', error) - error);
    EXPECT_NE(line.find(SiteFile().string() + c.said), std::string::npos) << line;
    EXPECT_NE(
        line.find(std::string(c.extra).find("typo") != std::string::npos ? "names_typo" : "names"),
        std::string::npos)
        << line;
    EXPECT_EQ(StatusDateAfterACycle(), "07 December 2020 - 10:20:30");
  }
}

TEST_F(SiteReloadTest, WhatTakesARestartIsSaidAndKeepsItsRunningValue) {
  WriteSiteFile("names = 'id'\n", R"(e:\elsewhere)");
  hub_->ReloadSiteFile();
  EXPECT_TRUE(Logged("WARNING Site file " + SiteFile().string() +
                     ": work_dir changed; it takes a restart, the running value stays"))
      << hub_->log().Text();
  EXPECT_EQ(hub_->WorkDir(), R"(e:\log)");
  EXPECT_EQ(hub_->settings().workDir, R"(e:\log)");
  EXPECT_EQ(StatusDateAfterACycle(), "07 Desember 2020 - 10:20:30");  // the rest applies
}

TEST_F(SiteReloadTest, AnUnchangedFileChangesNothing) {
  hub_->ReloadSiteFile();
  EXPECT_TRUE(Logged("re-read: nothing changed")) << hub_->log().Text();
  EXPECT_FALSE(Logged("WARNING"));
}

}  // namespace
}  // namespace grd
