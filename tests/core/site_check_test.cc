/*
 * Tests CheckSiteSettings against a site that the fixture first builds with nothing wrong. Each
 * case then spoils that site in one way, and the check must report the fault at the expected level
 * and place. It must raise no other error and must leave every file under the fixture's root as it
 * was. Lists that are folders or pipes must be named for what they are and must not block the
 * check, so that check runs on a detached thread with a time limit. Further tests cover a taken
 * listen port, a site file that CheckSite cannot parse, and the table that FormatFindings prints.
 */
#include "core/site_check.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "feeds/plant_status.h"
#include "tests/support/site_fixture.h"
#include "web/static_files.h"

namespace grd {
namespace {

namespace fs = std::filesystem;
using test::SiteFixture;

// This is the default app_folder, so the sound site's settings leave it unset, and PRDLIST.mdb and
// the static files are looked for under it.
constexpr char kAppFolder[] = R"(E:\dropbox\pusat\program\grd-hub)";

// A site with nothing to find: every list with its table and one station, every station and
// feed file, the logger mirror's source and the static files. Port 0 is always free.
SiteSettings MakeSoundSite(SiteFixture& fixture) {
  // Only rows of type HWM need an export: D0 has no CSV, and one more HWM row later gives "1 of
  // 2", not "1 of 3".
  fixture.MakeList(R"(e:\log\LOGERLST.mdb)", {"Logger"},
                   "INSERT INTO Logger (Tipe, File) VALUES ('HWM', 'H0'), ('DB', 'D0')");
  fixture.WriteFile(R"(c:\radwin\data\wims\H0.csv)", "13/12/2026;09:00:00;1.5;2.5;\r\n");
  // The station files written below are where each list's File value is looked for: under Booster
  // for this list, straight under E:\dropbox for ALBPLIST and under IPA for IPALIST.
  fixture.MakeList(R"(e:\log\BPLIST.mdb)", {"Booster"}, "INSERT INTO Booster (File) VALUES ('B1')");
  fixture.MakeList(R"(e:\log\ALBPLIST.mdb)", {"Booster"},
                   "INSERT INTO Booster (File) VALUES ('A1')");
  fixture.MakeList(R"(e:\log\IPALIST.mdb)", {"IPA"}, "INSERT INTO IPA (File) VALUES ('P1')");
  // This list is kept only in the application folder, with its table but no rows.
  fixture.MakeList(std::string(kAppFolder) + R"(\PRDLIST.mdb)", {"Instalasi"});
  fixture.WriteFile(R"(E:\dropbox\Booster\B1\data\new.txt)", "b\r\n");
  fixture.WriteFile(R"(E:\dropbox\A1\data\new.txt)", "a\r\n");
  fixture.WriteFile(R"(E:\dropbox\IPA\P1\data\new.txt)", "p\r\n");
  // Every default fed plant's status file must exist, or the sound site would carry a warning.
  for (const FedPlant& plant : DefaultFedPlants()) {
    fixture.WriteFile(R"(E:\dropbox\)" + std::string(plant.statusFile), "s\r\n");
  }
  // An empty L1D.mdb is enough for an OK; removing the FieldArc folder is what gives the warning.
  fixture.WriteFile(R"(E:\dropbox\pusat\FieldArc\Data\L1D.mdb)", "");
  for (std::string_view name : kStaticFiles) {
    fixture.WriteFile(std::string(kAppFolder) + R"(\data\)" + std::string(name), "x");
  }
  SiteSettings settings;
  // The site's drive letters map onto the fixture's own folders, so every Windows path used above
  // resolves inside it.
  settings.drives = fixture.paths().drives();
  settings.web.listenPort = 0;
  return settings;
}

// Describe gives a table of all findings for failure messages.
std::string Describe(const std::vector<CheckFinding>& findings) { return FormatFindings(findings); }

TEST(SiteCheck, ASoundSiteHasOnlyOks) {
  SiteFixture fixture;
  const SiteSettings settings = MakeSoundSite(fixture);
  const auto before = test::TreeListing(fixture.root());
  // The assets folder "none" does not exist, so every static file has to be found in the
  // application's data folder.
  const std::vector<CheckFinding> findings = CheckSiteSettings(settings, fixture.root() / "none");
  for (const CheckFinding& finding : findings) {
    EXPECT_EQ(finding.level, CheckLevel::kOk) << Describe(findings);
  }
  EXPECT_FALSE(HasErrors(findings));
  // The check must only read: the listing of everything under the fixture's root must match before
  // and after.
  EXPECT_EQ(test::TreeListing(fixture.root()), before) << "the check changed the site";
}

// Each case is one way to spoil the sound site, together with the finding that must report it.
struct SpoiltCase {
  std::string name;
  // This runs after MakeSoundSite and may change the site's files or its settings.
  std::function<void(SiteFixture&, SiteSettings&)> spoil;
  // This is the level the matching finding must have; kError must also make HasErrors true.
  CheckLevel level;
  std::string what;   // a part of the finding's what
  std::string where;  // a part of its where
};

// The case's name in test output, not its bytes.
void PrintTo(const SpoiltCase& c, std::ostream* os) { *os << c.name; }

class SpoiltSite : public testing::TestWithParam<SpoiltCase> {};

TEST_P(SpoiltSite, IsFoundAndNothingChanges) {
  const SpoiltCase& c = GetParam();
  SiteFixture fixture;
  SiteSettings settings = MakeSoundSite(fixture);
  c.spoil(fixture, settings);
  // The listing is taken after the spoiling, so only changes made by the check itself are caught.
  const auto before = test::TreeListing(fixture.root());
  // The assets folder exists only where a case makes it, as StaticFileOnlyShipped does.
  const std::vector<CheckFinding> findings = CheckSiteSettings(settings, fixture.root() / "assets");
  bool found = false;
  for (const CheckFinding& finding : findings) {
    // Findings are matched by substring, so several can match, and each must carry the expected
    // level and where.
    if (finding.what.find(c.what) != std::string::npos) {
      found = true;
      EXPECT_EQ(finding.level, c.level) << Describe(findings);
      EXPECT_NE(finding.where.find(c.where), std::string::npos) << Describe(findings);
    } else if (finding.level == CheckLevel::kError) {
      ADD_FAILURE() << "an error besides the spoilt part:\n" << Describe(findings);
    }
  }
  EXPECT_TRUE(found) << "no finding with \"" << c.what << "\":\n" << Describe(findings);
  EXPECT_EQ(HasErrors(findings), c.level == CheckLevel::kError);
  EXPECT_EQ(test::TreeListing(fixture.root()), before) << "the check changed the site";
}

// Remove takes a Windows path of the site. remove_all removes a file or a whole folder, and an
// absent path is no error.
void Remove(SiteFixture& fixture, std::string_view windowsPath) {
  fs::remove_all(fixture.Host(windowsPath));
}

// The last argument names each instance after its case, so case names must stay unique and made
// only of letters, digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpoiltSite,
    testing::Values(
        SpoiltCase{"MissingDriveFolder",
                   [](SiteFixture& f, SiteSettings& s) { s.drives['f'] = f.root() / "f"; },
                   CheckLevel::kError, "drive f: folder is missing", "f"},
        SpoiltCase{"ListWithoutItsTable",
                   [](SiteFixture& f, SiteSettings&) {
                     // This is a readable database with only a Logger table, so the finding is the
                     // missing Booster table and not an unreadable file.
                     Remove(f, R"(e:\log\BPLIST.mdb)");
                     f.MakeList(R"(e:\log\BPLIST.mdb)", {"Logger"});
                   },
                   CheckLevel::kError, "BPLIST.mdb has no table Booster", R"(e:\log\BPLIST.mdb)"},
        SpoiltCase{"TableWithoutAField",
                   [](SiteFixture& f, SiteSettings&) {
                     // The table is named "ipa" in lower case yet counts as the list's table: the
                     // finding is its missing Lokasi and Time fields, not a missing table.
                     Remove(f, R"(e:\log\IPALIST.mdb)");
                     f.ExecuteSql(R"(e:\log\IPALIST.mdb)", "CREATE TABLE ipa (File TEXT)");
                   },
                   CheckLevel::kError, "IPALIST.mdb table ipa lacks field(s) Lokasi, Time",
                   "IPALIST"},
        SpoiltCase{"ListThatIsNoDatabase",
                   [](SiteFixture& f, SiteSettings&) {
                     // With text written over the database, the list is present but unreadable,
                     // which is an error of its own rather than "missing".
                     f.WriteFile(R"(e:\log\LOGERLST.mdb)", "not a database");
                   },
                   CheckLevel::kError, "LOGERLST.mdb cannot be read", "LOGERLST"},
        SpoiltCase{"ListMissingEverywhere",
                   [](SiteFixture& f, SiteSettings&) {
                     // PRDLIST.mdb has no copy in the working folder, so removing this one leaves
                     // none anywhere.
                     Remove(f, std::string(kAppFolder) + R"(\PRDLIST.mdb)");
                   },
                   CheckLevel::kError, "PRDLIST.mdb is missing", "PRDLIST"},
        SpoiltCase{"OnlyTheApplicationFolderCopy",
                   [](SiteFixture& f, SiteSettings&) {
                     // With no working copy, the application folder's copy is reported only at OK
                     // level, and that copy's path is the where.
                     fs::rename(f.Host(R"(e:\log\ALBPLIST.mdb)"),
                                f.Host(std::string(kAppFolder) + R"(\ALBPLIST.mdb)"));
                   },
                   CheckLevel::kOk, "no working copy", R"(grd-hub\ALBPLIST.mdb)"},
        SpoiltCase{"FilePointingNowhere",
                   [](SiteFixture& f, SiteSettings&) {
                     // The list now has three rows and only B1's file exists; the NULL File shows
                     // as (empty), and the shortfall is a warning.
                     f.ExecuteSql(R"(e:\log\BPLIST.mdb)",
                                  "INSERT INTO Booster (File) VALUES ('Nowhere'), (NULL)");
                   },
                   CheckLevel::kWarn,
                   "1 of 3 station files found; no file for File Nowhere, (empty)",
                   R"(E:\dropbox\Booster\<File>)"},
        SpoiltCase{"MissingHwmExport",
                   [](SiteFixture& f, SiteSettings&) {
                     // A second HWM row without its CSV makes "1 of 2", and the where shows the
                     // export path as a pattern.
                     f.ExecuteSql(R"(e:\log\LOGERLST.mdb)",
                                  "INSERT INTO Logger (Tipe, File) VALUES ('HWM', 'H1')");
                   },
                   CheckLevel::kWarn,
                   R"(LOGERLST.mdb: 1 of 2 HWM exports found; missing c:\radwin\data\wims\H1.csv)",
                   R"(c:\radwin\data\wims\<File>.csv)"},
        // An empty "BPLIST.mdb" made beside the list by opening it with sqlite3 under that name.
        SpoiltCase{"ListNamesakesThatDifferInLetterCase",
                   [](SiteFixture& f, SiteSettings&) {
                     // Only a case-sensitive host can hold both names; the finding lists each
                     // namesake with its size, the new empty one as 0 bytes.
                     fs::rename(f.Host(R"(e:\log\BPLIST.mdb)"), f.Host(R"(e:\log)") / "BPList.mdb");
                     test::WriteFile(f.Host(R"(e:\log)") / "BPLIST.mdb", "");
                   },
                   CheckLevel::kError,
                   "BPLIST.mdb has namesakes that differ only in letter case: \"BPLIST.mdb\" (0 "
                   "bytes), \"BPList.mdb\" (",
                   R"(e:\log)"},
        SpoiltCase{"MissingFeed",
                   [](SiteFixture& f, SiteSettings&) {
                     // One default fed plant's status file gone is a warning, not an error.
                     Remove(f, R"(E:\dropbox\Kemalat\program\IPA-KML\data\new.txt)");
                   },
                   CheckLevel::kWarn, "status file of Kemalat is missing", "IPA-KML"},
        SpoiltCase{"MissingMirrorSource",
                   [](SiteFixture& f, SiteSettings&) { Remove(f, R"(E:\dropbox\pusat\FieldArc)"); },
                   CheckLevel::kWarn, "logger mirror source is missing",
                   R"(E:\dropbox\pusat\FieldArc\Data)"},
        SpoiltCase{"StaticFileOnlyShipped",
                   [](SiteFixture& f, SiteSettings&) {
                     // With the data folder's copy gone, a copy in the assets folder is enough for
                     // an OK.
                     Remove(f, std::string(kAppFolder) + R"(\data\air.jpg)");
                     test::WriteFile(f.root() / "assets" / "air.jpg", "x");
                   },
                   CheckLevel::kOk, "air.jpg shipped; start-up installs it", "assets"},
        SpoiltCase{"StaticFileNowhere",
                   [](SiteFixture& f, SiteSettings&) {
                     // The file is now absent from both the data folder and the assets folder,
                     // which this case never makes.
                     Remove(f, std::string(kAppFolder) + R"(\data\newstyle.css)");
                   },
                   CheckLevel::kWarn, "newstyle.css is missing", "newstyle.css"},
        SpoiltCase{"MissingWorkingFolder",
                   [](SiteFixture& f, SiteSettings& s) {
                     // The four working-folder lists move to the application folder first; left
                     // behind, they would show up as missing-list errors, and this case allows
                     // none besides its own warning.
                     s.workDir = R"(e:\elsewhere)";
                     for (const char* name :
                          {"LOGERLST.mdb", "BPLIST.mdb", "IPALIST.mdb", "ALBPLIST.mdb"}) {
                       fs::rename(f.Host(std::string(R"(e:\log\)") + name),
                                  f.Host(std::string(kAppFolder) + "\\" + name));
                     }
                   },
                   CheckLevel::kWarn, "working folder is missing", R"(e:\elsewhere)"},
        SpoiltCase{"FolderOnAnUnknownDrive",
                   [](SiteFixture&, SiteSettings& s) { s.web.root = R"(q:\www)"; },
                   CheckLevel::kError, "web root does not resolve", R"(q:\www)"}),
    [](const testing::TestParamInfo<SpoiltCase>& info) { return info.param.name; });

// A list whose name holds something else (a folder, a pipe) is said for what it is, not called
// missing, and nothing there is opened: a pipe that nobody writes does not hold the check.
TEST(SiteCheck, AListThatIsNoNormalFileIsSaidForWhatItIs) {
  // PRDLIST.mdb is the list kept in the application folder; the other cases' lists sit in the
  // working folder.
  const std::string prdList = std::string(kAppFolder) + R"(\PRDLIST.mdb)";
  const struct {
    const char* name;
    std::string list;  // replaced by the kind
    std::function<void(const fs::path&)> make;
    std::string what;
  } cases[] = {
      {"working copy is a folder", R"(e:\log\BPLIST.mdb)",
       [](const fs::path& p) { fs::create_directory(p); }, "BPLIST.mdb is a folder"},
      {"working copy is a pipe", R"(e:\log\IPALIST.mdb)",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "IPALIST.mdb is a pipe (FIFO)"},
      {"working copy is a link to a pipe", R"(e:\log\LOGERLST.mdb)",
       [](const fs::path& p) {
         // The pipe sits beside the list, and the list's name is a link to it, so the check must
         // follow the link to see what it is.
         ASSERT_EQ(::mkfifo((p.string() + ".pipe").c_str(), 0644), 0);
         fs::create_symlink(p.string() + ".pipe", p);
       },
       "LOGERLST.mdb is a pipe (FIFO)"},
      {"application folder's list is a pipe", prdList,
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "PRDLIST.mdb is a pipe (FIFO)"},
  };
  // Each case gets a fresh sound site with just its one list replaced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SiteFixture fixture;
    const SiteSettings settings = MakeSoundSite(fixture);
    fs::remove_all(fixture.Host(c.list));
    c.make(fixture.Host(c.list));
    // The promise is shared with the thread, and the settings and assets path are copied into it,
    // so all three outlive this loop step if the check blocks and the thread keeps running.
    auto done = std::make_shared<std::promise<std::vector<CheckFinding>>>();
    std::future<std::vector<CheckFinding>> result = done->get_future();
    // The thread is detached because a blocked check could not be joined; it is left to run until
    // the process ends.
    std::thread([done, settings, assets = fixture.root() / "none"] {
      done->set_value(CheckSiteSettings(settings, assets));
    }).detach();
    // A check still running after 20 seconds counts as waiting on the list and fails the case.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the check waits on the list";
    const std::vector<CheckFinding> findings = result.get();
    bool found = false;
    for (const CheckFinding& finding : findings) {
      if (finding.what.find(c.what) == std::string::npos) continue;
      found = true;
      EXPECT_EQ(finding.level, CheckLevel::kError);
      EXPECT_NE(finding.what.find("not a normal file"), std::string::npos) << finding.what;
      // The where must be the list's Windows path exactly as the case gives it.
      EXPECT_EQ(finding.where, c.list);
      EXPECT_EQ(finding.todo.find("db init"), std::string::npos) << finding.todo;
    }
    EXPECT_TRUE(found) << Describe(findings);
    // The word must appear in no finding at all, so no other part of the check calls the list
    // missing either.
    EXPECT_EQ(Describe(findings).find("missing"), std::string::npos) << Describe(findings);
  }
}

TEST(SiteCheck, ATakenListenAddressIsAWarning) {
  SiteFixture fixture;
  SiteSettings settings = MakeSoundSite(fixture);
  // A listening loopback socket holds a port for as long as the check runs.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in address is zero, so bind takes a free port, which getsockname then reads back.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  settings.web.listenPort = ntohs(address.sin_port);
  // The check runs while the socket still listens; the socket is closed only afterwards.
  const std::vector<CheckFinding> findings = CheckSiteSettings(settings, fixture.root());
  ::close(holder);
  const std::string expected = "127.0.0.1:" + std::to_string(settings.web.listenPort);
  bool found = false;
  for (const CheckFinding& finding : findings) {
    if (finding.where != expected) continue;
    found = true;
    // A taken port is a warning, not an error.
    EXPECT_EQ(finding.level, CheckLevel::kWarn);
  }
  EXPECT_TRUE(found) << Describe(findings);
}

TEST(SiteCheck, AnUnreadableSiteFileIsTheOneError) {
  test::TempDir dir;
  test::WriteFile(dir / "grd-hub.toml", "work_dir = 'e:\\log'\n[panel]\njiter = true\n");
  const std::vector<CheckFinding> findings = CheckSite(dir / "grd-hub.toml", dir.path());
  // A site file that fails to load gives that one error and no other findings, with its path and
  // line as the where.
  ASSERT_EQ(findings.size(), 1u) << Describe(findings);
  EXPECT_EQ(findings[0].level, CheckLevel::kError);
  EXPECT_EQ(findings[0].where, (dir / "grd-hub.toml").string() + ":3");
  EXPECT_NE(findings[0].what.find("jiter"), std::string::npos) << findings[0].what;
}

TEST(SiteCheck, FindingsPrintAsATable) {
  const std::vector<CheckFinding> findings = {
      {CheckLevel::kOk, "site file loads", "grd-hub.toml", ""},
      {CheckLevel::kError, "drive e: folder is missing", "/srv/e", "make the folder"},
  };
  // Each column is as wide as its longest entry plus two spaces: WHAT is 28, the 26 characters of
  // "drive e: folder is missing" and two more. The last column is not padded, and an empty to-do
  // leaves no trailing blanks.
  EXPECT_EQ(FormatFindings(findings),
            "LEVEL  WHAT                        WHERE         TO DO\n"
            "OK     site file loads             grd-hub.toml\n"
            "ERROR  drive e: folder is missing  /srv/e        make the folder\n");
}

}  // namespace
}  // namespace grd
