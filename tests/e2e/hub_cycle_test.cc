// The hub headless on a fixture site with the fake clock, stepped through the minute, the
// five-minute, the hourly and the twice-daily work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/hub.h"
#include "platform/process.h"
#include "tests/support/hub_site.h"
#include "tests/support/hub_site_test.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

constexpr char kApp[] = R"(E:\dropbox\pusat\program\grd-hub)";

std::string App(const std::string& rest) { return std::string(kApp) + "\\" + rest; }

using test::StationFile;

class HubCycleTest : public test::HubSiteTest {
 protected:
  void SetUp() override {
    HubSiteTest::SetUp();
    hub_ = std::make_unique<Hub>(settings_, fixture_.clock(), launcher_);
  }

  std::string Query(const std::string& file, const std::string& sql) {
    return fixture_.QueryText(file, sql);
  }

  int Launches(const std::string& fileName) {
    int count = 0;
    for (const auto& call : launcher_.calls()) {
      if (call.argv.back().ends_with(fileName)) ++count;
    }
    return count;
  }
};

TEST_F(HubCycleTest, RunsTheScheduleThroughTheDay) {
  hub_->FormLoad();
  hub_->WaitForCycle();  // the chart pages of start-up
  EXPECT_EQ(Query(R"(e:\log\BPLIST.mdb)", "SELECT File FROM Booster"), "bp01")
      << "start-up copied the lists into the working folder";

  // A chart page from yesterday and one of today in the archive root.
  fixture_.WriteFile(App(R"(data\radwin\PAGE01.html)"), "today", DateTime{2020, 12, 7, 0, 0, 1});
  fixture_.WriteFile(App(R"(data\radwin\OLD.html)"), "old", DateTime{2020, 12, 6, 18, 0, 0});

  // 00:00:05: the minute work, the five-minute work, the hourly work and the archive.
  FeedStations(DateTime{2020, 12, 7, 0, 0, 5}, " 12.5");
  CycleAt(DateTime{2020, 12, 7, 0, 0, 5});
  EXPECT_NE(fixture_.ReadFile(App(R"(data\new.txt)")).find("07 December 2020 - 00:00:05\r\n"),
            std::string::npos);
  EXPECT_EQ(Query(R"(e:\log\BPLIST.mdb)",
                  "SELECT P1Val || '|' || P2Val || '|' || Lev1Val || "
                  "'|' || Lev2Val || '|' || Time FROM Booster"),
            " 12.5|1.50|4.2|4.2|2020-12-07 00:00:02");
  EXPECT_EQ(Query(R"(e:\log\ALBPLIST.mdb)", "SELECT P2Val FROM Booster"), "2.50");
  EXPECT_EQ(Query(R"(e:\log\IPALIST.mdb)", "SELECT P2Val FROM IPA"), "3.50");
  EXPECT_EQ(Query(R"(e:\log\LOGERLST.mdb)",
                  "SELECT Tanggal || '|' || Press || '|' || Flow FROM Logger WHERE File = 'DB01'"),
            "2020-12-06 23:55:00|25.0|12.5");
  // Its battery folder is missing, so the five-minute battery work stored "no data" after the
  // harvest had stored the database's value.
  EXPECT_EQ(Query(R"(e:\log\LOGERLST.mdb)", "SELECT Batt FROM Logger WHERE File = 'DB01'"),
            "no data");
  EXPECT_EQ(Query(R"(e:\log\LOGERLST.mdb)",
                  "SELECT Tanggal || '|' || Press || '|' || Flow FROM Logger WHERE File = 'HW01'"),
            "2020-12-06 23:59:00|32.0|8.0");
  EXPECT_EQ(Query(R"(e:\log\LOGERLST.mdb)", "SELECT Batt FROM Logger WHERE File = 'HW01'"), "3.6")
      << "the battery of the newest data file";
  EXPECT_FALSE(fixture_.Exists(R"(C:\Radwin\DATA\vwc\hdz02\A.dat)")) << "older data file pruned";
  EXPECT_EQ(fixture_.ReadFile(App(R"(data\radwin\2020\Dec\07\PAGE01.html)")), "today");
  EXPECT_FALSE(fixture_.Exists(App(R"(data\radwin\2020\Dec\07\OLD.html)")));
  EXPECT_EQ(Launches("minutely.bat"), 1);
  EXPECT_EQ(Launches("05minly.bat"), 1);
  EXPECT_EQ(Launches("hourly.bat"), 1);

  // 10:04:05: the minute work only; a new battery file stays until the five-minute work.
  fixture_.WriteFile(R"(C:\Radwin\DATA\vwc\hdz02\C.dat)",
                     "1\r\n2\r\n3\r\n4\r\n5\r\nBATTERY  : 3.5V\r\n");
  FeedStations(DateTime{2020, 12, 7, 10, 4, 5}, " 13.0");
  CycleAt(DateTime{2020, 12, 7, 10, 4, 5});
  EXPECT_EQ(Query(R"(e:\log\BPLIST.mdb)", "SELECT P1Val FROM Booster"), " 13.0");
  EXPECT_EQ(Query(R"(e:\log\LOGERLST.mdb)", "SELECT Batt FROM Logger WHERE File = 'DB01'"), "12.5");
  EXPECT_TRUE(fixture_.Exists(R"(C:\Radwin\DATA\vwc\hdz02\B.dat)"));
  EXPECT_EQ(Launches("minutely.bat"), 2);
  EXPECT_EQ(Launches("05minly.bat"), 1);

  // 10:05:05: the five-minute work prunes and reads the battery folder.
  CycleAt(DateTime{2020, 12, 7, 10, 5, 5});
  EXPECT_FALSE(fixture_.Exists(R"(C:\Radwin\DATA\vwc\hdz02\B.dat)"));
  EXPECT_EQ(Query(R"(e:\log\LOGERLST.mdb)", "SELECT Batt FROM Logger WHERE File = 'HW01'"), "3.5");
  EXPECT_EQ(Launches("05minly.bat"), 2);
  EXPECT_EQ(Launches("hourly.bat"), 1);

  // 12:00:05: the archive again, overwriting the copies of the 00:00 run.
  fixture_.WriteFile(App(R"(data\radwin\PAGE01.html)"), "noon", DateTime{2020, 12, 7, 11, 55, 0});
  CycleAt(DateTime{2020, 12, 7, 12, 0, 5});
  EXPECT_EQ(fixture_.ReadFile(App(R"(data\radwin\2020\Dec\07\PAGE01.html)")), "noon");

  // 13:00:05: the hourly work without the archive; the lists go back to the application folder.
  fixture_.WriteFile(App(R"(data\radwin\PAGE01.html)"), "afternoon",
                     DateTime{2020, 12, 7, 12, 30, 0});
  FeedStations(DateTime{2020, 12, 7, 13, 0, 5}, " 14.5");
  CycleAt(DateTime{2020, 12, 7, 13, 0, 5});
  EXPECT_EQ(fixture_.ReadFile(App(R"(data\radwin\2020\Dec\07\PAGE01.html)")), "noon");
  EXPECT_EQ(Launches("hourly.bat"), 3);
  EXPECT_EQ(Query(App("BPList.mdb"), "SELECT P1Val FROM Booster"), " 14.5");
  EXPECT_EQ(Query(App("logerlst.mdb"), "SELECT Press FROM Logger WHERE File = 'DB01'"), "25.0");
  EXPECT_EQ(Query(App("IPAList.mdb"), "SELECT P1Val FROM IPA"), " 14.5");
  EXPECT_EQ(Query(App("ALBPList.mdb"), "SELECT P1Val FROM Booster"), " 14.5");
}

// A list changed in the application folder while the hub runs is kept under a dated name before
// the hourly copy replaces it with the working copy.
TEST_F(HubCycleTest, KeepsAListEditedWhileTheHubRuns) {
  hub_->FormLoad();
  hub_->WaitForCycle();
  CycleAt(DateTime{2020, 12, 7, 1, 0, 5});
  EXPECT_EQ(hub_->log().Text().find("edited"), std::string::npos) << "nobody edited a list yet";

  fixture_.ExecuteSql(App("BPList.mdb"),
                      "INSERT INTO Booster (File, Lokasi, PosX, PosY) "
                      "VALUES ('bp02', 'New', 30, 40);");
  fixture_.SetModified(App("BPList.mdb"), DateTime{2020, 12, 7, 1, 30, 0});
  CycleAt(DateTime{2020, 12, 7, 2, 0, 5});

  const std::string kept = App("BPList.edited-2020-12-07-0200.mdb");
  ASSERT_TRUE(fixture_.Exists(kept));
  EXPECT_EQ(Query(kept, "SELECT group_concat(File, ',') FROM Booster"), "bp01,bp02");
  EXPECT_EQ(Query(App("BPList.mdb"), "SELECT group_concat(File, ',') FROM Booster"), "bp01")
      << "the copy-back went ahead";
  const std::string text = hub_->log().Text();
  EXPECT_NE(text.find("List " + App("BPList.mdb") +
                      " was edited while the hub ran: the edited "
                      "file is kept as " +
                      kept),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("stop the hub, put the kept file in place of"), std::string::npos);

  // The hub's own copy is not taken for an edit.
  CycleAt(DateTime{2020, 12, 7, 3, 0, 5});
  EXPECT_FALSE(fixture_.Exists(App("BPList.edited-2020-12-07-0300.mdb")));
  for (const char* other : {"logerlst", "IPAList", "ALBPList"}) {
    EXPECT_FALSE(fixture_.Exists(App(std::string(other) + ".edited-2020-12-07-0200.mdb")));
  }
}

// An edit is an edit whatever time the list carries: a program that puts the time back (cp -p,
// a sync tool) still moves the file's change time.
TEST_F(HubCycleTest, KeepsAListEditedWithItsTimePutBack) {
  hub_->FormLoad();
  hub_->WaitForCycle();
  CycleAt(DateTime{2020, 12, 7, 1, 0, 5});
  const std::filesystem::path list = fixture_.Host(App("BPList.mdb"));
  struct stat before;
  ASSERT_EQ(::stat(list.c_str(), &before), 0);
  fixture_.ExecuteSql(App("BPList.mdb"), "UPDATE Booster SET Lokasi = 'Edited';");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, list.c_str(), times, 0), 0);
  CycleAt(DateTime{2020, 12, 7, 2, 0, 5});
  const std::string kept = App("BPList.edited-2020-12-07-0200.mdb");
  ASSERT_TRUE(fixture_.Exists(kept));
  EXPECT_EQ(Query(kept, "SELECT Lokasi FROM Booster"), "Edited");
}

// A cycle run alone (no start-up, as a second process does) knows the lists a hub last took or
// put in the application folder from the working folder's state file: none is taken for an edit
// unless it was edited, and a list it does not know that holds the working copy's bytes is not
// kept either.
TEST_F(HubCycleTest, ALoneCycleKnowsTheListsAHubPutThere) {
  hub_->FormLoad();
  hub_->WaitForCycle();
  CycleAt(DateTime{2020, 12, 7, 1, 0, 5});
  const auto cycleAlone = [&](const DateTime& at) {
    Hub alone(settings_, fixture_.clock(), launcher_);
    fixture_.clock().Set(at);
    alone.RunMinuteTasks();
  };
  const auto keptAny = [&](const char* stamp) {
    for (const char* list : {"logerlst", "BPList", "IPAList", "ALBPList"}) {
      if (fixture_.Exists(App(std::string(list) + ".edited-" + stamp + ".mdb"))) return true;
    }
    return false;
  };

  cycleAlone(DateTime{2020, 12, 7, 2, 0, 5});
  EXPECT_FALSE(keptAny("2020-12-07-0200")) << hub_->log().Text();

  fixture_.ExecuteSql(App("IPAList.mdb"), "UPDATE IPA SET Lokasi = 'Edited';");
  cycleAlone(DateTime{2020, 12, 7, 3, 0, 5});
  ASSERT_TRUE(fixture_.Exists(App("IPAList.edited-2020-12-07-0300.mdb")));
  EXPECT_EQ(Query(App("IPAList.edited-2020-12-07-0300.mdb"), "SELECT Lokasi FROM IPA"), "Edited");
  EXPECT_FALSE(fixture_.Exists(App("BPList.edited-2020-12-07-0300.mdb")));

  // Without the state file every list is unknown: those that hold what the working copy holds
  // are not kept, an edited one is.
  std::filesystem::remove(fixture_.Host(std::string(R"(e:\log\)") + ListCopies::kStateName));
  fixture_.ExecuteSql(App("ALBPList.mdb"), "UPDATE Booster SET Lokasi = 'Edited';");
  cycleAlone(DateTime{2020, 12, 7, 4, 0, 5});
  EXPECT_TRUE(fixture_.Exists(App("ALBPList.edited-2020-12-07-0400.mdb")));
  // (The logger list is left out: the minute's harvest before the copy changes its working copy.)
  for (const char* list : {"BPList", "IPAList"}) {
    EXPECT_FALSE(fixture_.Exists(App(std::string(list) + ".edited-2020-12-07-0400.mdb"))) << list;
  }
}

// A problem that start-up reports of a record stands until the record is there: the task that
// reported it does not declare it over in the same run.
TEST_F(HubCycleTest, StartUpReportsAMissingBoreWellOnce) {
  fixture_.ExecuteSql(App("PRDLIST.mdb"),
                      "DELETE FROM Instalasi WHERE JENIS = 'SB' AND IDXINS = 50;");
  hub_->FormLoad();
  hub_->WaitForCycle();
  CycleAt(DateTime{2020, 12, 7, 0, 1, 5});
  const std::string text = hub_->log().Text();
  const size_t first = text.find("no record for SB 50");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("no record for SB 50", first + 1), std::string::npos) << text;
  EXPECT_EQ(text.find("ShowProduction works again"), std::string::npos) << text;
}

// A pipe in place of a file (a stuck cloud placeholder, a network file) is passed over with its
// cause; it never holds the cycle.
TEST_F(HubCycleTest, FilesThatWouldBlockDoNotHoldTheCycle) {
  hub_->FormLoad();
  hub_->WaitForCycle();
  const DateTime at{2020, 12, 7, 10, 5, 5};
  FeedStations(at, " 12.5");
  for (const char* file :
       {R"(e:\log\BPLIST.mdb)", R"(e:\log\logger\DB01D.mdb)", R"(c:\radwin\data\wims\HW01.csv)",
        R"(E:\dropbox\alb01\data\new.txt)", R"(E:\dropbox\Wedomba\program\IPA-WDB\data\new.txt)"}) {
    const std::filesystem::path host = fixture_.Host(file);
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::remove(host);
    ASSERT_EQ(::mkfifo(host.c_str(), 0644), 0) << file;
  }
  fixture_.clock().Set(at.AddSeconds(1));
  hub_->Tick();  // the plant feeds
  CycleAt(at.AddSeconds(60));
  const std::string log = hub_->log().Text();
  EXPECT_NE(log.find("ERROR UpdateBoosters: e:\\log\\BPLIST.mdb: cannot open: not a normal file"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("DB01D.mdb: cannot open: not a normal file"), std::string::npos) << log;
  EXPECT_EQ(Query(R"(e:\log\ALBPLIST.mdb)", "SELECT P1Val FROM Booster"), "<null>")
      << "the ALB station whose file is a pipe keeps its record";
  EXPECT_EQ(Query(R"(e:\log\IPALIST.mdb)", "SELECT P1Val FROM IPA"), " 12.5")
      << "the cycle went on past the pipes";
}

// What a killed run left half-written is removed at the next start, and never archived.
TEST_F(HubCycleTest, StartUpRemovesTheLeftoversOfAKilledRun) {
  const DateTime before{2020, 12, 6, 23, 0, 0};
  const std::string leftovers[] = {
      App(R"(data\new.html.grd-hub-tmp-a1b2c3)"), App(R"(data\radwin\L01.html.grd-hub-tmp-x9y8z7)"),
      App("BPList.mdb.grd-hub-tmp-q1w2e3"), R"(e:\log\logger\DB01D.mdb.grd-hub-tmp-000000)",
      App(R"(data\radwin\2020\Dec\06\L01.html.grd-hub-tmp-zzzzzz)")};
  for (const std::string& file : leftovers) fixture_.WriteFile(file, "half", before);
  const std::string others[] = {App(R"(data\new.html.tmp-a1b2c3)"), App(R"(data\notes.txt)")};
  for (const std::string& file : others) fixture_.WriteFile(file, "mine", before);
  // Newer than the start: another program's business, not a leftover.
  const std::string fresh = App(R"(data\radwin\L02.html.grd-hub-tmp-fresh1)");
  fixture_.WriteFile(fresh, "being written", DateTime{2020, 12, 7, 0, 0, 30});

  hub_->FormLoad();
  hub_->WaitForCycle();
  for (const std::string& file : leftovers) EXPECT_FALSE(fixture_.Exists(file)) << file;
  for (const std::string& file : others) EXPECT_TRUE(fixture_.Exists(file)) << file;
  EXPECT_TRUE(fixture_.Exists(fresh));
  EXPECT_NE(hub_->log().Text().find("Removed 1 temporary file(s) left by an earlier run in " +
                                    App("data")),
            std::string::npos)
      << hub_->log().Text();

  // The 00:00 archive passes over a temporary file of today.
  fixture_.WriteFile(App(R"(data\radwin\L03.html.grd-hub-tmp-today1)"), "half",
                     DateTime{2020, 12, 7, 0, 0, 2});
  CycleAt(DateTime{2020, 12, 7, 0, 0, 5});
  ASSERT_TRUE(fixture_.Exists(App(R"(data\radwin\2020\Dec\07\HW01.html)"))) << "archived";
  EXPECT_FALSE(fixture_.Exists(App(R"(data\radwin\2020\Dec\07\L03.html.grd-hub-tmp-today1)")));
  EXPECT_FALSE(fixture_.Exists(App(R"(data\radwin\2020\Dec\07\L02.html.grd-hub-tmp-fresh1)")));
}

// A link that leads out of the synced tree is not followed: a station folder, an export and a
// battery folder elsewhere on the host are refused and reported, nothing there is read, published
// or deleted.
TEST_F(HubCycleTest, LinksOutOfTheDriveFoldersAreRefused) {
  hub_->FormLoad();
  hub_->WaitForCycle();
  const DateTime at{2020, 12, 7, 10, 5, 5};
  FeedStations(at, " 12.5");
  namespace fs = std::filesystem;
  const fs::path outside = fixture_.root() / "outside";
  fs::create_directories(outside / "station" / "data");
  fs::create_directories(outside / "battery");
  test::WriteFile(outside / "station" / "data" / "new.txt", StationFile("SECRT", "SECR", "SEC"));
  test::WriteFile(outside / "export.csv", "07/12/2020;10:04:00;777;777;\r\n");
  for (const char* name : {"A.dat", "B.dat"}) {
    test::WriteFile(outside / "battery" / name, "1\r\n2\r\n3\r\n4\r\n5\r\nBATTERY  : 9.9V\r\n");
  }
  const auto link = [&](const char* windowsPath, const fs::path& target) {
    const fs::path host = fixture_.Host(windowsPath);
    fs::remove_all(host);
    fs::create_directories(host.parent_path());
    fs::create_symlink(target, host);
  };
  link(R"(E:\dropbox\Booster\bp01)", outside / "station");
  link(R"(c:\radwin\data\wims\HW01.csv)", outside / "export.csv");
  link(R"(C:\Radwin\DATA\vwc)", outside);
  fs::rename(outside / "battery", outside / "hdz02");

  CycleAt(at);
  const std::string log = hub_->log().Text();
  EXPECT_NE(
      log.find("E:\\dropbox\\Booster\\bp01\\data\\new.txt: leads outside the folder of its drive"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("HW01.csv: leads outside the folder of its drive"), std::string::npos) << log;
  EXPECT_NE(log.find("hdz02\\: leads outside the folder of its drive"), std::string::npos) << log;
  EXPECT_EQ(Query(R"(e:\log\BPLIST.mdb)", "SELECT P1Val FROM Booster"), "<null>");
  EXPECT_NE(Query(R"(e:\log\LOGERLST.mdb)", "SELECT Press FROM Logger WHERE File = 'HW01'"),
            "777.0");
  EXPECT_NE(Query(R"(e:\log\LOGERLST.mdb)", "SELECT Batt FROM Logger WHERE File = 'HW01'"), "9.9");
  EXPECT_TRUE(fs::exists(outside / "hdz02" / "A.dat")) << "nothing outside is deleted";
  EXPECT_EQ(fixture_.ReadFile(App(R"(data\radwin\HW01.html)")).find("7.77"), std::string::npos);
}

}  // namespace
}  // namespace grd
