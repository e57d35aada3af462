#include "platform/activity_log.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace grd
