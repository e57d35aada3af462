// The history's keeper: the checkpoint runs on its thread after the cycle's append and no cycle
// waits for it, the state it leaves the file in is the cycle's own, and the hours the cycles close
// move into blocks between them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "history/history.h"
#include "history/local_history.h"
#include "stations/sqlite_connection.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

constexpr char kHistory[] = R"(e:\log\history.sqlite)";

class KeeperTest : public ::testing::Test {
 protected:
  KeeperTest() { settings_.site = "north"; }

  // A cycle at `at` in which the plant's feed read `flow`.
  void Cycle(History& history, const DateTime& at, const std::string& flow) {
    fixture_.clock().Set(at);
    history.NoteFeedSample("Wedomba", at.AddSeconds(-20), flow);
    history.BeginCycle(at);
    history.EndCycle();
  }

  std::vector<HistoryRow> Rows() {
    return QueryHistory(fixture_.Host(kHistory), {kKindPlantFeed, "Wedomba", "", {}, {}});
  }

  test::SiteFixture fixture_;
  HistorySettings settings_;
};

TEST_F(KeeperTest, TheCheckpointRunsAfterTheAppendOnTheKeepersThreadAndNoCycleWaitsForIt) {
  History history(fixture_.site(), settings_);
  const std::thread::id cycles = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> events;  // what, on the cycles' thread
  std::promise<void> reached;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool held = false;
  uintmax_t sizeBefore = 0;  // the file when the first checkpoint begins
  history.SetKeeperHook([&](std::string_view what) {
    const bool onCycles = std::this_thread::get_id() == cycles;
    {
      std::lock_guard lock(mutex);
      if (events.empty()) sizeBefore = std::filesystem::file_size(fixture_.Host(kHistory));
      events.emplace_back(what, onCycles);
      if (what != "checkpointed" || held || onCycles) return;
      held = true;
    }
    // The first checkpoint's pages are in the file; its state is not taken yet.
    reached.set_value();
    released.wait();
  });
  // A flow text of 5 MB: one append leaves the write-ahead log past its 1000 pages.
  Cycle(history, {2020, 12, 7, 10, 1, 5}, std::string(5 << 20, '7'));
  ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "no checkpoint after the append";
  // The checkpoint is held: cycles go on, their rows kept and read, the file found sound.
  Cycle(history, {2020, 12, 7, 10, 2, 5}, "  51.2");
  Cycle(history, {2020, 12, 7, 10, 3, 5}, "  50.9");
  EXPECT_EQ(Rows().size(), 3u);
  release.set_value();
  history.WaitForKeeper();
  // Its pages came from the first append, which did not checkpoint itself; the file as the
  // keeper left it is the cycle's own.
  EXPECT_LT(sizeBefore, 1u << 20);
  EXPECT_GT(std::filesystem::file_size(fixture_.Host(kHistory)), 5u << 20);
  Cycle(history, {2020, 12, 7, 10, 4, 5}, "  50.7");
  EXPECT_EQ(Rows().size(), 4u);
  const std::string log = fixture_.log().Text();
  EXPECT_EQ(log.find("history"), std::string::npos) << log;
  std::lock_guard lock(mutex);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].first, "checkpoint");
  EXPECT_EQ(events[1].first, "checkpointed");
  for (const auto& [what, onCycles] : events) EXPECT_FALSE(onCycles) << what;
}

TEST_F(KeeperTest, HoursTheCyclesCloseMoveIntoBlocksBetweenThem) {
  History history(fixture_.site(), settings_);
  const DateTime start{2020, 12, 7, 9, 0, 25};
  std::vector<std::string> flows;
  for (int minute = 0; minute < 200; ++minute) {
    flows.push_back(minute % 13 == 0 ? "no data" : "  " + std::to_string(40 + minute % 17) + ".5");
    Cycle(history, start.AddSeconds(60LL * minute), flows.back());
    if (minute % 50 == 0) history.WaitForKeeper();
  }
  history.WaitForKeeper();
  SqliteConnection db(fixture_.Host(kHistory), "history", false);
  Statement hours(db, "SELECT count(DISTINCT hour) FROM blocks");
  ASSERT_TRUE(hours.Step());
  // 09:00 to 09:59 (the block of 08:00 and 09:00), closed by the cycles from 11:00 on.
  EXPECT_EQ(hours.ColumnInteger(0), 1);
  const std::vector<HistoryRow> rows = Rows();
  ASSERT_EQ(rows.size(), flows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text, flows[i]);
    EXPECT_EQ(rows[i].number, NumberOf(flows[i]));
    EXPECT_EQ(rows[i].cycle, start.AddSeconds(60LL * static_cast<int64_t>(i)));
  }
}

// The keeper's checkpoint grows the file; its state is the writer's, so a cut below it is seen
// as a cut.
TEST(KeeperFileTest, TheKeepersCheckpointIsTheWritersOwnWrite) {
  test::TempDir dir;
  const std::filesystem::path file = dir / "history.sqlite";
  LocalHistory writer(file, "history");
  writer.LeaveCheckpointsToKeeper();
  std::unique_ptr<LocalHistory> keeper =
      LocalHistory::OpenKeeper(file, "history", writer.written());
  std::map<ThingKey, KeptThing> things = writer.Things("north");
  const ListReading reading{kKindPlantFeed,
                            "Wedomba",
                            {2020, 12, 7, 10, 0, 30},
                            {{"Flow", std::string(5 << 20, '7'), std::nullopt}}};
  writer.Append("north", {2020, 12, 7, 10, 1, 5},
                {{&things[{kKindPlantFeed, "Wedomba"}], &reading}}, false);
  // The commit left the checkpoint to the keeper.
  EXPECT_GE(writer.WalPages(), kCheckpointPages);
  EXPECT_LT(std::filesystem::file_size(file), 1u << 20);
  keeper->Checkpoint();
  const uintmax_t size = std::filesystem::file_size(file);
  EXPECT_GT(size, 5u << 20);
  LocalHistory::FileCheck check = writer.CheckFile();
  EXPECT_EQ(check.damage, std::nullopt);
  EXPECT_FALSE(check.checkPages);
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size - (1 << 20))), 0);
  check = writer.CheckFile();
  EXPECT_EQ(check.damage, "was truncated to " + std::to_string(size - (1 << 20)) + " bytes (" +
                              std::to_string(size) + " when last written)");
}

}  // namespace
}  // namespace grd
