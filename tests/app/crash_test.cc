// The hub killed at random moments of its runs (start-up and one minute cycle, at plain,
// five-minute, hourly and archive minutes) on a small scale site. After every kill the pages it
// publishes are whole and its lists are sound; after the next start-up no temporary file of it is
// left. What is checked is fixed; only the moment of each kill is random: the seed is printed, and
// GRD_HUB_CRASH_SEED=N runs the same kills again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demo/scale_site.h"
#include "platform/temp_files.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace grd {
namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr int kKills = 50;
// A run that takes longer than this is stuck: it is killed and the test fails.
constexpr Seconds kRunLimit{60};

constexpr char kAppFolder[] = "e/dropbox/pusat/program/grd-hub";
constexpr char kWorkFolder[] = "e/log";
constexpr const char* kLists[] = {"LOGERLST.mdb", "BPLIST.mdb", "IPALIST.mdb", "ALBPLIST.mdb"};

// The minutes of the runs, in turn: the dated archive and the hourly copy-back at 00:00 and
// 12:00, the battery and chart pages at a fifth minute, the plain minute's work.
constexpr const char* kMinutes[] = {"00:00:05", "10:35:05", "12:00:05", "10:36:05"};

struct RunOutcome {
  bool killed = false;  // false: it ended by itself
  int status = -1;      // exit status when it ended by itself
  Seconds took{0};
};

// Runs `grd-hub cycle --start-up` on the site, its output in `log`; kills it with SIGKILL once
// `killAfter` has passed, unless it ended before.
RunOutcome RunHub(const fs::path& siteFile, const std::string& at, std::optional<Seconds> killAfter,
                  const fs::path& log) {
  std::vector<std::string> args = {
      GRD_HUB_BINARY, "cycle", "--start-up", "--config", siteFile.string(), "--at", at};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  RunOutcome outcome;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << GRD_HUB_BINARY;
    return outcome;
  }
  const Seconds limit = killAfter ? std::min(*killAfter, kRunLimit) : kRunLimit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    const Seconds elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      outcome.killed = true;
      EXPECT_LT(elapsed, kRunLimit) << "the run at " << at << " did not end; killed";
      break;
    }
    std::this_thread::sleep_for(std::min<Seconds>(limit - elapsed, std::chrono::milliseconds(1)));
  }
  outcome.took = std::chrono::steady_clock::now() - start;
  if (!outcome.killed) outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The file of that name in the folder, letter case ignored, as the hub finds it.
std::optional<fs::path> FindIn(const fs::path& folder, const std::string& name) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (Lower(entry.path().filename().string()) == Lower(name)) return entry.path();
  }
  return std::nullopt;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every page, stylesheet and status file the hub publishes is absent or whole.
void ExpectWholePages(const fs::path& site) {
  const fs::path data = site / kAppFolder / "data";
  const std::string page = "</html>\r\n";
  const std::string styles = "</style>\r\n";
  const struct {
    const char* name;
    std::string tail;
  } files[] = {{"new.html", page},       {"last.html", page},
               {"ALB.html", page},       {"varstyle.css", styles},
               {"LBVStyle.css", styles}, {"new.txt", std::string(34, '=') + "\r\n"}};
  for (const auto& file : files) {
    const std::optional<fs::path> found = FindIn(data, file.name);
    if (!found) continue;
    EXPECT_TRUE(EndsWith(test::ReadFile(*found), file.tail)) << *found << " is cut";
  }
  // The chart pages, and the archive's copies of them in the day folders below.
  for (const auto& entry : fs::recursive_directory_iterator(data / "radwin")) {
    if (!entry.is_regular_file() || Lower(entry.path().extension().string()) != ".html") continue;
    EXPECT_TRUE(EndsWith(test::ReadFile(entry.path()), "</body>\r\n</html>\r\n"))
        << entry.path() << " is cut";
  }
}

// PRAGMA integrity_check of the database as the next open finds it: a copy of the file with its
// journal, so that checking does not roll a journal back into the site.
std::string IntegrityOf(const fs::path& database, const fs::path& scratch) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const fs::path copy = scratch / database.filename();
  fs::copy_file(database, copy);
  for (const char* side : {"-journal", "-wal"}) {
    const fs::path file = database.string() + side;
    if (fs::exists(file)) fs::copy_file(file, copy.string() + side);
  }
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    result = std::string("cannot open: ") + sqlite3_errmsg(db);
  } else {
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) != SQLITE_OK) {
      result = std::string("cannot check: ") + sqlite3_errmsg(db);
    } else {
      int rc;
      while ((rc = sqlite3_step(check)) == SQLITE_ROW) {
        if (!result.empty()) result += "; ";
        result += reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
      }
      if (rc != SQLITE_DONE) result += std::string(" (") + sqlite3_errmsg(db) + ")";
    }
    sqlite3_finalize(check);
  }
  sqlite3_close(db);
  return result;
}

// The four lists in the working folder and in the application folder are sound; once made, none
// is ever missing.
void ExpectSoundLists(const fs::path& site, const fs::path& scratch, bool made) {
  for (const char* folder : {kWorkFolder, kAppFolder}) {
    for (const char* name : kLists) {
      const std::optional<fs::path> list = FindIn(site / folder, name);
      if (!list) {
        EXPECT_FALSE(made) << name << " is missing from " << folder;
        continue;
      }
      EXPECT_EQ(IntegrityOf(*list, scratch), "ok") << *list;
    }
  }
}

// The hub's temporary files anywhere below the site, with what SQLite keeps beside them.
std::vector<std::string> TemporaryFiles(const fs::path& site) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(site)) {
    const std::string name = entry.path().filename().string();
    if (name.find(kHubTempMarker) != std::string::npos) {
      found.push_back(fs::relative(entry.path(), site).string());
    }
  }
  return found;
}

std::string LocalTime(std::time_t t, const char* format) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

std::string Tail(const fs::path& log) {
  const std::string text = test::ReadFile(log);
  return text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
}

TEST(CrashTest, KilledRunsLeaveWholePagesSoundListsAndNoTemporaryFiles) {
  uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("GRD_HUB_CRASH_SEED"))
    seed = std::strtoull(given, nullptr, 10);
  std::printf("crash test seed %llu (GRD_HUB_CRASH_SEED=%llu runs the same kills)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);

  test::TempDir dir;
  demo::ScaleOptions options = demo::OptionsForScale(1);
  options.exportLines = 20000;
  options.logRows = 3000;
  const fs::path site = dir / "site";
  const fs::path siteFile = demo::MakeScaleSite(site, options).siteFile;
  const fs::path log = dir / "hub.log";
  const fs::path scratch = dir / "check";

  // Today's date: the day folders of the archive are today's, which the final start-up clears.
  const std::string today = LocalTime(std::time(nullptr), "%Y-%m-%d");
  constexpr int kKinds = static_cast<int>(std::size(kMinutes));

  // One run of each kind, not killed: how long a kill may wait.
  Seconds took[kKinds];
  for (int kind = 0; kind < kKinds; ++kind) {
    const std::string at = today + " " + kMinutes[kind];
    const RunOutcome run = RunHub(siteFile, at, std::nullopt, log);
    ASSERT_EQ(run.status, 0) << "the run at " << at << ":\n" << Tail(log);
    took[kind] = run.took;
    std::printf("unkilled run at %s: %.0f ms\n", at.c_str(), run.took.count() * 1000);
  }
  ExpectWholePages(site);
  ExpectSoundLists(site, scratch, true);

  int killed = 0;
  for (int i = 0; i < kKills && !testing::Test::HasFailure(); ++i) {
    const int kind = i % kKinds;
    const std::string at = today + " " + kMinutes[kind];
    const Seconds delay{std::uniform_real_distribution<double>(0, took[kind].count())(random)};
    SCOPED_TRACE("run " + std::to_string(i) + " at " + at + ", kill after " +
                 std::to_string(static_cast<int>(delay.count() * 1000)) + " ms");
    const RunOutcome run = RunHub(siteFile, at, delay, log);
    if (run.killed) ++killed;
    ExpectWholePages(site);
    ExpectSoundLists(site, scratch, true);
  }
  const std::vector<std::string> left = TemporaryFiles(site);
  std::printf("%d of %d runs killed; %zu temporary files left by them\n", killed, kKills,
              left.size());

  // A start-up removes only what is older than its clock: the last run goes at a time later
  // than any file of the killed ones.
  const std::string now = LocalTime(std::time(nullptr) + 2, "%Y-%m-%d %H:%M:%S");
  const RunOutcome last = RunHub(siteFile, now, std::nullopt, log);
  EXPECT_EQ(last.status, 0) << Tail(log);
  ExpectWholePages(site);
  ExpectSoundLists(site, scratch, true);
  EXPECT_EQ(TemporaryFiles(site), std::vector<std::string>()) << Tail(log);
}

}  // namespace
}  // namespace grd
