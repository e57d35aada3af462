// The history's file damaged under a running hub, or found damaged at the start: reported once,
// moved aside under a dated name (never deleted), a fresh file written by the next append with
// the unsent readings carried over, and every row written since found after a restart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/local_history.h"
#include "stations/station_extraction.h"
#include "tests/history/one_booster_site.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

constexpr char kHistory[] = R"(e:\log\history.sqlite)";
constexpr int kPageSize = 4096;

// Bytes written over a stretch of the file, in place.
void Overwrite(const fs::path& file, off_t at, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string Garbage(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

void RemoveWithBeside(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

// The number of the first page of a table of the history (its b-tree's root).
int RootPage(const test::SiteFixture& fixture, const std::string& table) {
  return std::stoi(fixture.QueryText(
      kHistory, "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'"));
}

class HistoryDamageTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeSite(); }

  // A site of its own, for each case of a table.
  void MakeSite() {
    fixture_ = test::MakeOneBoosterSite();
    settings_.site = "north";
    file_ = fixture_->Host(kHistory);
  }

  // Cycle n at 10:0n:05; with report, BP01 reports at 10:0(n-1):30 first. waitForCheck: the
  // check of the file at the start has ended before the append.
  void Cycle(History& history, int n, bool report = true, bool waitForCheck = false) {
    const DateTime at{2020, 12, 7, 10, n, 5};
    if (report) {
      fixture_->WriteFile(R"(E:\dropbox\Booster\BP01\data\new.txt)",
                          std::to_string(n) + "\r\n" + std::to_string(n) + ".5\r\n",
                          at.AddSeconds(-35));
    }
    fixture_->clock().Set(at);
    history.BeginCycle(at);
    if (waitForCheck) history.WaitForFileCheck();
    UpdateBoosters(fixture_->site());
    history.EndCycle();
    history.WaitForSends();
  }

  // The rows of BP01 in the file at its name: their P1 texts, in reported order.
  std::string Kept() {
    std::string texts;
    for (const HistoryRow& row :
         QueryHistory(file_, {kKindBooster, "BP01", "P1Val", std::nullopt, std::nullopt})) {
      texts += row.text + ";";
    }
    return texts;
  }

  int64_t Unsent() { return LocalHistory(file_, "history", true).Status().unsent; }

  // The log's "ERROR history" lines.
  std::vector<std::string> Errors() {
    std::vector<std::string> errors;
    const std::string log = fixture_->log().Text();
    for (size_t at = log.find("ERROR history"); at != std::string::npos;
         at = log.find("ERROR history", at + 1)) {
      errors.push_back(log.substr(at, log.find('\n', at) - at));
    }
    return errors;
  }

  std::unique_ptr<test::SiteFixture> fixture_;
  HistorySettings settings_;
  fs::path file_;
};

TEST_F(HistoryDamageTest, AFileDamagedBetweenTwoCyclesIsMovedAsideAndAFreshOneTakesOver) {
  struct Damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
    const char* said;     // in the report
    fs::file_type aside;  // what stands at the dated name; none: nothing moved
    bool walAside;        // the -wal moved aside too
    bool carried;         // every unsent reading carried into the fresh file
  };
  const std::vector<Damage> damages = {
      {"removed with its -wal and -shm", RemoveWithBeside, "was removed", fs::file_type::none,
       false, true},
      {"removed alone", [](const fs::path& file) { fs::remove(file); }, "was removed",
       fs::file_type::none, true, true},
      {"truncated to nothing", [](const fs::path& file) { fs::resize_file(file, 0); },
       "was truncated to 0 bytes", fs::file_type::regular, true, false},
      {"zeroed",
       [](const fs::path& file) { Overwrite(file, 0, std::string(fs::file_size(file), '\0')); },
       "its header is no longer SQLite's", fs::file_type::regular, true, false},
      {"a page scribbled over",
       // The things' page: the unsent readings cannot be read either.
       [](const fs::path& file) { Overwrite(file, kPageSize, Garbage(kPageSize)); },
       "is damaged: ", fs::file_type::regular, true, false},
      {"replaced by a folder",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       "was replaced by a folder", fs::file_type::directory, true, true},
      {"replaced by a FIFO",
       [](const fs::path& file) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
       },
       "was replaced by a FIFO", fs::file_type::fifo, true, true},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    MakeSite();
    // A server that is never there: every reading stays unsent.
    settings_.postgres = "host=" + (fixture_->root() / "no-server").string();
    {
      History history(fixture_->site(), settings_);
      Cycle(history, 1);
      Cycle(history, 2);
      ASSERT_EQ(Kept(), "1;2;");
      ASSERT_EQ(Unsent(), 8);
      // The pages in the file itself, as in a file that has grown for a while.
      fixture_->ExecuteSql(kHistory, "PRAGMA wal_checkpoint(TRUNCATE)");
      damage.apply(file_);

      Cycle(history, 3, false);  // BP01 did not report again: its reading is written afresh
      std::vector<std::string> errors = Errors();
      ASSERT_EQ(errors.size(), 2u);  // the server's, and the file's
      EXPECT_NE(errors[1].find(damage.said), std::string::npos) << errors[1];
      EXPECT_NE(errors[1].find(", noticed 2020-12-07 10:03:05;"), std::string::npos) << errors[1];
      EXPECT_NE(errors[1].find("a fresh file keeps the history from here on"), std::string::npos);
      const fs::path aside = file_.string() + ".damaged-20201207-100305";
      EXPECT_EQ(fs::symlink_status(aside).type(),
                damage.aside == fs::file_type::none ? fs::file_type::not_found : damage.aside);
      EXPECT_EQ(fs::exists(aside.string() + "-wal"), damage.walAside);
      ASSERT_TRUE(fs::is_regular_file(file_));
      EXPECT_EQ(Kept(), damage.carried ? "1;2;" : "2;");
      EXPECT_EQ(Unsent(), damage.carried ? 8 : 4);

      Cycle(history, 4);
      EXPECT_EQ(Errors().size(), 2u) << fixture_->log().Text();
      EXPECT_EQ(Kept(), damage.carried ? "1;2;4;" : "2;4;");
    }
    // A restart finds every row written since, and nothing more to mend.
    History history(fixture_->site(), settings_);
    Cycle(history, 5, true, true);
    Cycle(history, 6);
    EXPECT_EQ(Kept(), damage.carried ? "1;2;4;5;6;" : "2;4;5;6;");
    EXPECT_EQ(Errors().size(), 2u) << fixture_->log().Text();
  }
}

TEST_F(HistoryDamageTest, DamageFoundAtTheStartIsMendedTheSameWay) {
  struct Damage {
    const char* name;
    // Where the garbage goes: a page of the file, by table.
    std::function<int(const test::SiteFixture&)> page;
    const char* said;
  };
  const std::vector<Damage> damages = {
      {"a garbage header", [](const test::SiteFixture&) { return 1; }, "is damaged: "},
      // A page that neither the start nor an append reads: only the check finds it.
      {"a garbage page",
       [](const test::SiteFixture& fixture) { return RootPage(fixture, "unsent"); },
       "is damaged (found by the check at the start): "},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    MakeSite();
    {
      History history(fixture_->site(), settings_);
      Cycle(history, 1);
      Cycle(history, 2);
    }
    ASSERT_EQ(Kept(), "1;2;");
    ASSERT_FALSE(fs::exists(file_.string() + "-wal"));  // every page in the file itself
    const int page = damage.page(*fixture_);
    Overwrite(file_, (page - 1) * kPageSize, Garbage(page == 1 ? 100 : kPageSize));

    {
      History history(fixture_->site(), settings_);
      Cycle(history, 3, true, true);
      Cycle(history, 4, false);
      const std::vector<std::string> errors = Errors();
      ASSERT_EQ(errors.size(), 1u) << fixture_->log().Text();
      EXPECT_NE(errors[0].find(damage.said), std::string::npos) << errors[0];
      EXPECT_TRUE(fs::is_regular_file(file_.string() + ".damaged-20201207-100305"));
      // The fresh file holds BP01's reading as the list holds it.
      EXPECT_EQ(Kept(), "3;");
      Cycle(history, 5);
    }
    History history(fixture_->site(), settings_);
    Cycle(history, 6, true, true);
    Cycle(history, 7);
    EXPECT_EQ(Kept(), "3;5;6;7;");
    EXPECT_EQ(Errors().size(), 1u) << fixture_->log().Text();
  }
}

}  // namespace
}  // namespace grd
