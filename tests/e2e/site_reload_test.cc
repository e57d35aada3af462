// The site file read again while the hub runs (SIGHUP): read on a thread of its own while the
// tick goes on, what may change applies from the next cycle, a broken file or one that is no
// normal file leaves the running settings, and what takes a restart is said so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/hub.h"
#include "core/site_settings.h"
#include "platform/process.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kStatusFile[] = R"(E:\dropbox\pusat\program\grd-hub\data\new.txt)";
// A read longer than this is one that blocks.
constexpr auto kReadLimit = 20s;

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

  // SIGHUP as the loops give it: the read starts, a tick goes by while it runs, and the first
  // tick after it ends takes it.
  void Reload() {
    hub_->ReloadSiteFile();
    hub_->Tick();
    ASSERT_TRUE(hub_->WaitForSiteRead(kReadLimit)) << "the site file's read still runs";
    hub_->Tick();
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
  Reload();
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
    Reload();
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
  Reload();
  EXPECT_TRUE(Logged("WARNING Site file " + SiteFile().string() +
                     ": work_dir changed; it takes a restart, the running value stays"))
      << hub_->log().Text();
  EXPECT_EQ(hub_->WorkDir(), R"(e:\log)");
  EXPECT_EQ(hub_->settings().workDir, R"(e:\log)");
  EXPECT_EQ(StatusDateAfterACycle(), "07 Desember 2020 - 10:20:30");  // the rest applies
}

// The live view's routes are made with the server: switching it is said to take a restart, not
// "nothing changed".
TEST_F(SiteReloadTest, SwitchingTheLiveViewIsSaidToTakeARestart) {
  WriteSiteFile("[web]\nlisten = '192.0.2.1:6010'\nlive = true\n");
  hub_ = std::make_unique<Hub>(LoadSiteFile(SiteFile()), fixture_.clock(), launcher_);
  WriteSiteFile("[web]\nlisten = '192.0.2.1:6010'\nlive = false\n");
  Reload();
  EXPECT_TRUE(Logged("WARNING Site file " + SiteFile().string() +
                     ": [web] live changed; it takes a restart, the running value stays"))
      << hub_->log().Text();
  EXPECT_FALSE(Logged("nothing changed")) << hub_->log().Text();
  EXPECT_TRUE(hub_->settings().web.live);
}

TEST_F(SiteReloadTest, AnUnchangedFileChangesNothing) {
  Reload();
  EXPECT_TRUE(Logged("re-read: nothing changed")) << hub_->log().Text();
  EXPECT_FALSE(Logged("WARNING"));
}

// What is no normal file of a sane size is refused at once with its reason (a pipe that nobody
// writes does not hold the read), and the running settings stay.
TEST_F(SiteReloadTest, WhatIsNoSiteFileIsRefusedWithItsReasonAndTheSettingsStay) {
  WriteSiteFile("names = 'id'\npublic_url = 'http://scada:6010/'\n");
  Reload();
  ASSERT_EQ(hub_->PublicUrl(), "http://scada:6010/") << hub_->log().Text();
  const fs::path file = SiteFile();
  const fs::path saved = fixture_.root() / "saved.toml";
  fs::copy_file(file, saved);  // the "too large" file is it with a long comment
  const struct {
    const char* kind;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"folder", [&] { fs::create_directory(file); }, "is a folder, not a normal file"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); },
       "is a pipe (FIFO), not a normal file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
       "is a device, not a normal file"},
      {"too large",
       [&] { test::WriteFile(file, test::ReadFile(saved) + std::string(1 << 20, '#')); },
       "is larger than 1 MiB"},
      {"link loop", [&] { fs::create_symlink(file, file); }, "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(file);
    c.make();
    Reload();
    const std::string text = hub_->log().Text();
    const size_t error = text.rfind("ERROR Site file not re-read, the running settings stay: ");
    ASSERT_NE(error, std::string::npos) << text;
    const std::string line = text.substr(error, text.find('\n', error) - error);
    EXPECT_NE(line.find(file.string() + ": "), std::string::npos) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_EQ(hub_->PublicUrl(), "http://scada:6010/");
    EXPECT_EQ(StatusDateAfterACycle(), "07 Desember 2020 - 10:20:30");
  }
  // A link to a normal file is read as the file.
  fs::remove_all(file);
  WriteSiteFile("names = 'en'\npublic_url = 'http://scada:6010/'\n");
  fs::rename(file, saved);
  fs::create_symlink(saved, file);
  Reload();
  EXPECT_TRUE(Logged("re-read: names from the next cycle")) << hub_->log().Text();
  EXPECT_EQ(StatusDateAfterACycle(), "07 December 2020 - 10:20:30");
}

// An editor (or ">") empties the file before it writes it: a re-read that catches it empty or half
// written is refused with the reason, and the running settings stay.
TEST_F(SiteReloadTest, AFileCaughtWhileItIsSavedIsRefusedAndTheSettingsStay) {
  WriteSiteFile("names = 'id'\npublic_url = 'http://scada:6010/'\n");
  Reload();
  ASSERT_EQ(hub_->PublicUrl(), "http://scada:6010/") << hub_->log().Text();
  const std::pair<std::string, std::string> cases[] = {
      {"", "it names no setting"},
      {"\n# being written\n\n", "it names no setting"},
      {"codepage = 'windows-1252'\n", "it names none of the settings the running site file names"},
      {"app_folder = 'E:\\dropbox\\pusat\\program\\grd-hub'\nwork_dir = 'e:\\log'\nnames = 'id'\n",
       "it no longer names drives.c, drives.e, panel.jitter, public_url"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    test::WriteFile(SiteFile(), text);
    Reload();
    EXPECT_TRUE(Logged("ERROR Site file not re-read, the running settings stay: " +
                       SiteFile().string() + ": " + reason))
        << hub_->log().Text();
    EXPECT_EQ(hub_->PublicUrl(), "http://scada:6010/");
    EXPECT_FALSE(hub_->settings().panel.jitter);
    EXPECT_EQ(StatusDateAfterACycle(), "07 Desember 2020 - 10:20:30");
  }
  // The whole file again, with public_url named in its default value: taken.
  WriteSiteFile("names = 'id'\npublic_url = 'http://localhost:6010/'\n");
  Reload();
  EXPECT_TRUE(Logged("re-read: public_url from the next cycle")) << hub_->log().Text();
  EXPECT_EQ(hub_->PublicUrl(), "http://localhost:6010/");
}

// The tick does not wait for the read: a read that takes long leaves the ticks going, a SIGHUP
// during it has the file read once more after it, and each read is put in place by a tick.
TEST_F(SiteReloadTest, TheTickGoesOnWhileTheFileIsReadAndASighupMeanwhileReadsItAgain) {
  std::mutex mutex;
  std::condition_variable changed;
  int allowed = 0;  // reads let through so far
  int started = 0;
  hub_->SetSiteFileReader([&](const fs::path& site) {
    std::unique_lock lock(mutex);
    const int number = ++started;
    changed.notify_all();
    changed.wait(lock, [&] { return allowed >= number; });
    return LoadSiteFile(site);
  });
  const auto allow = [&](int reads) {
    std::lock_guard lock(mutex);
    allowed = reads;
    changed.notify_all();
  };
  const auto startedReads = [&] {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kReadLimit, [&] { return started > 0; });
    return started;
  };

  WriteSiteFile("names = 'id'\n");
  hub_->ReloadSiteFile();
  for (int i = 1; i <= 3; ++i) {
    fixture_.clock().Advance(1s);
    hub_->Tick();
  }
  EXPECT_NE(hub_->ClockLine().find("10:20:33"), std::string::npos) << hub_->ClockLine();
  EXPECT_FALSE(hub_->WaitForSiteRead(0ms));
  hub_->ReloadSiteFile();  // during the read: once more after it
  hub_->ReloadSiteFile();  // and only once
  EXPECT_EQ(startedReads(), 1);
  EXPECT_FALSE(Logged("re-read"));

  allow(1);
  ASSERT_TRUE(hub_->WaitForSiteRead(kReadLimit));
  hub_->Tick();  // takes the first read and starts the second
  EXPECT_TRUE(Logged("re-read: names from the next cycle")) << hub_->log().Text();
  EXPECT_EQ(hub_->settings().names, NameLanguage::kIndonesian);

  WriteSiteFile("names = 'id'\ncodepage = 'windows-1250'\n");
  allow(2);
  ASSERT_TRUE(hub_->WaitForSiteRead(kReadLimit));
  hub_->Tick();
  EXPECT_TRUE(Logged("re-read: codepage from the next cycle")) << hub_->log().Text();
  EXPECT_EQ(hub_->site().codePage, "windows-1250");
  EXPECT_EQ(startedReads(), 2);
}

}  // namespace
}  // namespace grd
