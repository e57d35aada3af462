#include "platform/activity_log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/reporter.h"

namespace grd {
namespace {

TEST(ActivityLogTest, KeepsTheLast20000CharactersBeforeAppending) {
  ActivityLog log;
  std::vector<std::string> heard;
  log.AddListener([&](const std::string& line) { heard.push_back(line); });
  log.Append("TMI-Kota");
  EXPECT_EQ(log.Text(), "TMI-Kota\r\n");
  log.Append(std::string(20005, 'x'));
  log.Append("Update datalogger completed..");
  const std::string text = log.Text();
  EXPECT_EQ(text.size(), 20000u + 29 + 2);
  EXPECT_EQ(text.substr(0, 3), "xxx") << "the oldest characters go first";
  EXPECT_EQ(text.substr(text.size() - 31), "Update datalogger completed..\r\n");
  EXPECT_EQ(log.LineCount(), 3u);
  EXPECT_EQ(heard.size(), 3u);
}

// A line about one record is a line of the log like any other; a level listener hears it as such.
TEST(ActivityLogTest, DetailLinesAreToldApartToLevelListeners) {
  ActivityLog log;
  std::vector<std::pair<std::string, bool>> heard;
  log.AddLevelListener([&](const std::string& line, bool detail) { heard.emplace_back(line, detail); });
  log.Append("Graphing completed ..");
  log.AppendDetail("Graphing -P12 Jalan Baru");
  EXPECT_EQ(log.Text(), "Graphing completed ..\r\nGraphing -P12 Jalan Baru\r\n");
  const std::vector<std::pair<std::string, bool>> expected = {
      {"Graphing completed ..", false}, {"Graphing -P12 Jalan Baru", true}};
  EXPECT_EQ(heard, expected);
}

// A reader that has seen some lines gets the rest, or the whole text when the cut reached them.
TEST(ActivityLogTest, GivesTheLinesSinceACountWhileTheyAreWhole) {
  ActivityLog log;
  log.Append("one");
  log.Append("two");
  log.Append("three");
  struct Case {
    size_t since;
    bool complete;
    std::string text;
  };
  const auto check = [&log](const std::vector<Case>& cases, size_t lines) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.since);
      const ActivityLog::Tail tail = log.LinesSince(c.since);
      EXPECT_EQ(tail.complete, c.complete);
      EXPECT_EQ(tail.text, c.text);
      EXPECT_EQ(tail.lines, lines);
      EXPECT_EQ(tail.size, log.Text().size());
    }
  };
  check({{3, true, ""},
         {1, true, "two\r\nthree\r\n"},
         {0, true, "one\r\ntwo\r\nthree\r\n"},
         {4, false, "one\r\ntwo\r\nthree\r\n"}},
        3);

  // The long line pushes the first three out and is cut itself; the lines after it stay whole.
  log.Append(std::string(20000, 'x'));
  log.Append("four");
  log.Append("five");
  ASSERT_EQ(log.Text().substr(0, 3), "xxx");
  const std::string all = log.Text();
  check({{0, false, all}, {3, false, all}, {4, true, "four\r\nfive\r\n"}, {6, true, ""}}, 6);
}

TEST(ReporterTest, ReportsARepeatedProblemOnceAndItsEnd) {
  ActivityLog log;
  Reporter reporter(log);
  EXPECT_TRUE(reporter.Problem("UpdateBoosters", "UpdateBoosters: e:\\log\\BPLIST.mdb: missing"));
  EXPECT_FALSE(reporter.Problem("UpdateBoosters", "UpdateBoosters: e:\\log\\BPLIST.mdb: missing"));
  EXPECT_TRUE(reporter.Problem("UpdateBoosters", "UpdateBoosters: e:\\log\\BPLIST.mdb: locked"));
  EXPECT_TRUE(reporter.Has("UpdateBoosters"));
  reporter.Clear("UpdateBoosters");
  reporter.Clear("UpdateBoosters");
  reporter.Clear("UpdatePlants");
  EXPECT_FALSE(reporter.Has("UpdateBoosters"));
  EXPECT_EQ(log.Text(),
            "ERROR UpdateBoosters: e:\\log\\BPLIST.mdb: missing\r\n"
            "ERROR UpdateBoosters: e:\\log\\BPLIST.mdb: locked\r\n"
            "OK UpdateBoosters works again\r\n");
}

// A run that reports (or repeats) a problem of its own key does not declare it over.
TEST(ReporterTest, ARunClearsOnlyWhatItDidNotReportAgain) {
  ActivityLog log;
  Reporter reporter(log);
  uint64_t mark = reporter.Mark();
  reporter.Problem("ShowProduction", "no record for SB 50");
  reporter.ClearUnlessReportedSince("ShowProduction", mark);
  mark = reporter.Mark();
  reporter.Problem("ShowProduction", "no record for SB 50");  // repeated: not written again
  reporter.ClearUnlessReportedSince("ShowProduction", mark);
  EXPECT_TRUE(reporter.Has("ShowProduction"));
  mark = reporter.Mark();
  reporter.ClearUnlessReportedSince("ShowProduction", mark);
  EXPECT_EQ(log.Text(), "ERROR no record for SB 50\r\nOK ShowProduction works again\r\n");
}

// One bad outside value cannot flood the log.
TEST(ReporterTest, QuotesOutsideValuesAsExcerpts) {
  EXPECT_EQ(Excerpt("07/12/2020"), "07/12/2020");
  const std::string huge(50 * 1024 * 1024, 'x');
  EXPECT_EQ(Excerpt(huge), std::string(60, 'x') + "\u2026 (52428800 bytes)");
  // Never half a character: "é" is two bytes, the 60th byte starts one.
  const std::string accented = std::string(59, 'a') + "\xC3\xA9" + std::string(10, 'b');
  EXPECT_EQ(Excerpt(accented), std::string(59, 'a') + "\u2026 (71 bytes)");
}

}  // namespace
}  // namespace grd
