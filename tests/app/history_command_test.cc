// `grd-hub history export` on the demo's site after five simulated cycles, each run by
// `grd-hub cycle --at`: one row per value for every cycle in which a station's file changed,
// with the values the list held after that cycle.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "demo/scale_layout.h"
#include "demo/scale_site.h"
#include "demo/simulator.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

// The order matches columns 1 to 4 of the query in BoosterRecord, so kValueFields[f] pairs with
// record[f + 1].
constexpr const char* kValueFields[] = {"Lev1Val", "Lev2Val", "P1Val", "P2Val"};

// Time, then the four values of a booster's record, as text.
std::vector<std::string> BoosterRecord(const fs::path& list, const std::string& file) {
  // Returns an empty vector when the list cannot be opened or no row has that File. Callers assert
  // size 5 to catch both cases. NULL columns become "". The list is opened read-only, so reading
  // it changes nothing.
  sqlite3* db = nullptr;
  std::vector<std::string> values;
  if (sqlite3_open_v2(list.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return values;
  }
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT Time, Lev1Val, Lev2Val, P1Val, P2Val FROM Booster WHERE File = ?1",
                     -1, &select, nullptr);
  sqlite3_bind_text(select, 1, file.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(select) == SQLITE_ROW) {
    for (int i = 0; i < 5; ++i) {
      const unsigned char* text = sqlite3_column_text(select, i);
      values.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return values;
}

// stderr is discarded. A nonzero status records a failure but still returns the output.
std::string RunHub(const std::string& arguments) {
  const test::CommandOutput output =
      test::RunCommand(std::string("'") + GRD_HUB_BINARY + "' " + arguments + " 2>/dev/null");
  EXPECT_EQ(output.status, 0) << arguments;
  return output.out;
}

TEST(HistoryCommand, ExportsOneRowPerValueForEveryCycleInWhichAStationFileChanged) {
  test::TempDir dir;
  const DateTime start{2026, 12, 13, 9, 1, 5};
  demo::ScaleOptions options = demo::DemoSiteOptions(start);
  options.exportLines = 30;
  options.logRows = 30;
  const fs::path siteFile = demo::MakeScaleSite(dir.path(), options).siteFile;
  demo::DemoSimulator simulator(dir.path(), options);
  // Drive letters c and e map to folders in the temporary directory. Resolve turns the backslash
  // paths of the layout into paths below them.
  const PathResolver paths({{'c', dir / "c"}, {'e', dir / "e"}});
  const fs::path workingList = paths.Resolve(std::string(demo::kWorkDir) + "\\BPLIST.mdb");
  const fs::path publishedList = paths.Resolve(std::string(demo::kAppFolder) + "\\BPLIST.mdb");

  // A station that reports every round, one that goes stale after the first, one never there.
  const std::vector<int> stations = {0, options.staleEvery - 1, 14};
  ASSERT_TRUE(demo::IsAbsentInDemo(14));
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> held;
  std::vector<std::string> expected(stations.size());
  for (int index : stations) {
    names.push_back(demo::StationFile(demo::StationGroup::kBooster, index));
    // The baseline is the published list's record as the site was made, before any cycle.
    held.push_back(BoosterRecord(publishedList, names.back()));
    ASSERT_EQ(held.back().size(), 5u) << names.back();
  }
  for (int n = 0; n < 5; ++n) {
    // Cycles run at 09:01:05, 09:02:05, and so on up to 09:05:05. The simulator steps 20 seconds
    // earlier, so station files have changed before each run. Only the first run copies the lists
    // in with --start-up.
    const DateTime at = start.AddSeconds(60LL * n);
    simulator.Step(at.AddSeconds(-20));
    RunHub("cycle --config '" + siteFile.string() + "' --at '" + at.ToIsoText() + "'" +
           (n == 0 ? " --start-up" : ""));
    for (size_t s = 0; s < stations.size(); ++s) {
      const std::vector<std::string> record = BoosterRecord(workingList, names[s]);
      ASSERT_EQ(record.size(), 5u);
      // A new Time in the working list marks a cycle in which the station's file changed. Each
      // such cycle adds four rows shaped ",booster,name,field,time,value,".
      if (record[0] != held[s][0]) {
        for (int f = 0; f < 4; ++f) {
          expected[s] += std::string(",booster,") + names[s] + "," + kValueFields[f] + "," +
                         record[0] + "," + record[f + 1] + ",";
        }
      }
      // Updated every cycle, so the next cycle is compared with the one before it, not with the
      // baseline.
      held[s] = record;
    }
  }
  for (size_t s = 0; s < stations.size(); ++s) {
    SCOPED_TRACE(names[s]);
    const std::string csv = RunHub("history export --config '" + siteFile.string() +
                                   "' --kind booster --name " + names[s]);
    // site,kind,name,field,reported,text,number,cycle: compared without site, number and cycle.
    std::string got;
    // Skips the header line, which ends in CRLF like every row.
    size_t line = csv.find("\r\n") + 2;
    ASSERT_EQ(csv.substr(0, line), "site,kind,name,field,reported,text,number,cycle\r\n");
    while (line < csv.size()) {
      const size_t end = csv.find("\r\n", line);
      const std::string row = csv.substr(line, end - line);
      // From "S,booster,B1,P1Val,t,v,1.5,3", the text from the first comma through the comma
      // before the number is ",booster,B1,P1Val,t,v,". That is the same shape as the expected
      // rows.
      const size_t afterSite = row.find(',');
      const size_t cycle = row.rfind(',');
      const size_t number = row.rfind(',', cycle - 1);
      got += row.substr(afterSite, number - afterSite + 1);
      line = end + 2;
    }
    EXPECT_EQ(got, expected[s]);
  }
  // Four values a cycle: every cycle for the first, the first cycle only for the stale one.
  auto rows = [](const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find(",booster,"); at != std::string::npos;
         at = text.find(",booster,", at + 1)) {
      ++count;
    }
    return count;
  };
  // Five cycles of four values give 20 rows for the station that always reports. The stale one
  // gives 4 from its first cycle, and the absent one gives none.
  EXPECT_EQ(rows(expected[0]), 20u);
  EXPECT_EQ(rows(expected[1]), 4u);
  EXPECT_EQ(rows(expected[2]), 0u);

  // With no server configured, nothing waits to be sent.
  const std::string status = RunHub("history status --config '" + siteFile.string() + "'");
  EXPECT_NE(status.find("unsent rows:  0"), std::string::npos) << status;
  EXPECT_NE(status.find("server:       none"), std::string::npos) << status;
}

}  // namespace
}  // namespace grd
