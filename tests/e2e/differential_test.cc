// A hub that runs for days against a fresh process, over a table of changes to a site's files.
// After every change site A is copied whole into B; `grd-hub cycle` runs on B and the in-process
// hub, alive since start-up, runs the cycle of the same clock time on A. Their pages, stylesheets,
// chart pages, status file and list rows must be the same bytes: whatever the long-running hub
// remembers between cycles (newest logger rows, the exports' last lines, the chart pages it wrote,
// folder listings, the lists it took) may spare it work, never change what it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hub.h"
#include "core/site_settings.h"
#include "platform/process.h"
#include "platform/publish_counters.h"
#include "tests/support/hub_site.h"
#include "tests/support/output_compare.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {
namespace fs = std::filesystem;

constexpr char kApp[] = R"(E:\dropbox\pusat\program\grd-hub)";
std::string App(const std::string& rest) { return std::string(kApp) + "\\" + rest; }

// Both hubs run on this file: the in-process hub takes its settings from A's copy, the fresh
// process from B's, whose relative drive folders lead into B.
constexpr char kSiteFile[] = R"(app_folder = 'E:\dropbox\pusat\program\grd-hub'
work_dir = 'e:\log'
public_url = 'http://localhost:6010/'
names = 'en'
codepage = 'windows-1252'
chart_loader = 'https://www.gstatic.com/charts/loader.js'
csv_date_order = 'dmy'

[drives]
c = 'c'
e = 'e'

# Pseudo-random panel figures would make no two runs alike.
[panel]
jitter = false

# The history is none of the outputs compared.
[history]
enabled = false
)";

DateTime At(int hour, int minute, int second = 5) { return {2020, 12, 7, hour, minute, second}; }

timespec Stamp(const DateTime& t, long nanoseconds) { return {t.ToTimeT(), nanoseconds}; }

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// ---- Files as the changes touch them ----

timespec ModifiedOf(const fs::path& host) {
  struct stat info {};
  EXPECT_EQ(::stat(host.c_str(), &info), 0) << host;
  return info.st_mtim;
}

void SetModified(const fs::path& host, const timespec& modified) {
  const timespec times[2] = {modified, modified};
  EXPECT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, 0), 0) << host;
}

ino_t InodeOf(const fs::path& host) {
  struct stat info {};
  EXPECT_EQ(::stat(host.c_str(), &info), 0) << host;
  return info.st_ino;
}

// Writes `bytes` into the file from `offset` on, as an editor that saves in place does: the same
// file (inode), no truncation.
void WriteInPlace(const fs::path& host, off_t offset, const std::string& bytes) {
  const int fd = ::open(host.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << host;
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The file's whole bytes replaced in the same file, as cp over an existing file does (truncate,
// write).
void RewriteSameFile(const fs::path& host, const std::string& bytes) {
  const int fd = ::open(host.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << host;
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// An SQLite file changed by `sql` in a copy elsewhere, whose bytes (of the same length) are then
// written into the file with its modification time put back, as cp -p over it does.
void CopyOverWithItsTime(const fs::path& host, const std::string& sql) {
  const timespec modified = ModifiedOf(host);
  test::TempDir scratch;
  const fs::path other = scratch / host.filename().string();
  fs::copy_file(host, other);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string bytes = test::ReadFile(other);
  ASSERT_EQ(bytes.size(), fs::file_size(host));
  RewriteSameFile(host, bytes);
  SetModified(host, modified);
}

// Changes the first `from` in the file to `to` (the same length) in place.
void EditInPlace(const fs::path& host, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  const std::string bytes = test::ReadFile(host);
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << host;
  WriteInPlace(host, static_cast<off_t>(at), to);
}

// ---- The site's contents ----

using test::kStationFields;
using test::kStationSettings;
using test::StationFile;

// An HWM export line: "dd/mm/yyyy;hh:mm:ss;pressure;flow;".
std::string ExportLine(const DateTime& t, int pressure, int flow) {
  char line[64];
  std::snprintf(line, sizeof line, "%02d/%02d/%04d;%02d:%02d:%02d;%d;%d;\r\n", t.day, t.month,
                t.year, t.hour, t.minute, t.second, pressure, flow);
  return line;
}

// Twelve lines five minutes apart up to 10:00, three-digit pressures and two-digit flows.
std::string ExportText(int firstPressure) {
  std::string text;
  for (int i = 0; i < 12; ++i) {
    text += ExportLine(At(9, 0, 0).AddSeconds(300 * (i + 1)), firstPressure + 3 * i, 10 + i);
  }
  return text;
}

// ---- The two hubs ----

// Site A with the long-running hub, and the fresh process on a copy of it.
class TwoHubs {
 public:
  TwoHubs() {
    BuildSite();
    SiteSettings settings = LoadSiteFile(a_.root() / kSiteFileName);
    a_.clock().Set(At(10, 4, 30));
    hub_ = std::make_unique<Hub>(std::move(settings), a_.clock(), launcher_);
    hub_->FormLoad();
    hub_->WaitForCycle();  // the chart pages of start-up
  }

  ~TwoHubs() {
    hub_.reset();
    if (wal_ != nullptr) sqlite3_close(wal_);
  }

  test::SiteFixture& a() { return a_; }
  fs::path Host(const std::string& windowsPath) { return a_.Host(windowsPath); }
  const DateTime& last() const { return last_; }

  // One step: A copied into B, the fresh process on B at `at`, then the long-running hub on A at
  // the same time. The differences between their outputs, "" when there are none.
  //
  // What the long-running hub reads in this cycle must be remembered, so that the next step's
  // change meets the remembered state, as in a hub that has run for days. It remembers what a
  // file gave only once the file's times lie 50 ms in the past: the changes set modification
  // times (files' and folders') to past times with nanoseconds wherever their kind allows; the
  // change time, which no test can set, is trusted by the site fixture; besides, the fresh process
  // runs first, which puts tens of milliseconds of real time between the change and this cycle.
  // No sleep.
  std::string CycleBoth(const DateTime& at) {
    if (!fs::is_regular_file(GRD_HUB_BINARY)) return std::string("no binary ") + GRD_HUB_BINARY;
    test::TempDir b;
    if (!CopySite(b.path())) return "cp -a of site A failed";
    bool slow = false;
    std::string fresh = RunFreshProcess(b.path(), at, slow);
    // The fresh process's clock runs on from --at: a run slow enough (a loaded machine) may have
    // written a later second into its pages. Such a run is made again, on a copy of A as it stood
    // before the long-running hub's cycle, when the outputs differ.
    std::optional<test::TempDir> spare;
    if (slow && !CopySite(spare.emplace().path())) spare.reset();
    CycleLongRunning(at);
    last_ = at;
    std::string differences = CompareOutputs(a_.root(), b.path());
    if (!differences.empty() && spare) {
      fresh = RunFreshProcess(spare->path(), at, slow);
      differences = CompareOutputs(a_.root(), spare->path());
    }
    return differences.empty() ? "" : differences + fresh;
  }

  bool CopySite(const fs::path& to) const {
    return test::RunCommand("cp -a " + Quote((a_.root() / ".").string()) + " " +
                            Quote(to.string()) + " 2>&1")
               .status == 0;
  }

  // `grd-hub cycle` on the copy at `root`: its exit status and log, for the account of a
  // difference. `slow` when the run took long enough for its clock to pass into the next second.
  static std::string RunFreshProcess(const fs::path& root, const DateTime& at, bool& slow) {
    const auto start = std::chrono::steady_clock::now();
    const test::CommandOutput run = test::RunCommand(Quote(GRD_HUB_BINARY) + " cycle --config " +
                                                     Quote((root / kSiteFileName).string()) +
                                                     " --at " + Quote(at.ToIsoText()) + " 2>&1");
    slow = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(900);
    return "fresh process exit status " + std::to_string(run.status) + ", its log:\n" + run.out;
  }

  // The long-running hub's cycle: the ticks of seconds 4 and 5, as the running hub gives them (a
  // clock that went back starts the minute again at its second 5).
  void CycleLongRunning(const DateTime& at) {
    a_.clock().Set(at.AddSeconds(-1));
    hub_->Tick();
    a_.clock().Set(at);
    hub_->Tick();
    hub_->WaitForCycle();
    hub_->WaitForCopies();
  }

  // A logger database in WAL mode: the connection stays open, with automatic checkpoints off, so
  // the rows added stay in its -wal file only.
  void AddWalRow(const std::string& row) {
    const fs::path file = Host(R"(e:\store\DB02.db)");
    if (wal_ == nullptr) {
      ASSERT_EQ(sqlite3_open(file.c_str(), &wal_), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(wal_, "PRAGMA wal_autocheckpoint = 0;", nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    const std::string sql = "INSERT INTO Log (Time, A1, A2, Bat) VALUES " + row + ";";
    ASSERT_EQ(sqlite3_exec(wal_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_TRUE(fs::exists(file.string() + "-wal"));
  }

 private:
  void BuildSite() {
    test::WriteFile(a_.root() / kSiteFileName, kSiteFile);
    a_.files().CreateFolder(App(R"(data\radwin)"));
    MakeLists();
    const DateTime written = At(10, 4, 2);
    auto station = [&](const std::string& file, const std::string& p1, long ns) {
      a_.WriteFile(file, StationFile(p1, "1.50", "4.2"));
      SetModified(Host(file), Stamp(written, ns));
    };
    station(R"(E:\dropbox\Booster\bp01\data\new.txt)", " 12.5", 100000001);
    station(R"(E:\dropbox\Booster\bp02\data\new.txt)", " 13.5", 100000002);
    station(R"(E:\dropbox\Booster\bp03\data\new.txt)", " 14.5", 100000003);
    station(R"(E:\dropbox\alb01\data\new.txt)", " 15.5", 100000004);
    station(R"(E:\dropbox\IPA\ipa01\data\new.txt)", " 16.5", 100000005);
    station(R"(E:\dropbox\IPA\ipa02\data\new.txt)", " 17.5", 100000006);
    int first = 240;
    for (const char* name : {"HW01", "HW02", "HW03"}) {
      const std::string file = std::string(R"(c:\radwin\data\wims\)") + name + ".csv";
      a_.WriteFile(file, ExportText(first));
      SetModified(Host(file), Stamp(At(10, 0, 20), 123456789));
      first += 100;
    }
    // The database loggers, already mirrored into the working folder.
    a_.MakeList(R"(e:\log\logger\DB01D.mdb)", {"Log"},
                "INSERT INTO Log (Time, A1, A2, Bat) VALUES "
                "('2020-12-07 09:50:00', 1.5, 2.1, 36), "
                "('2020-12-07 09:55:00', 1.25, 2.25, 125), "
                "('2020-12-07 10:00:00', 1.75, 2.4, 124);");
    SetModified(Host(R"(e:\log\logger\DB01D.mdb)"), Stamp(At(10, 0, 30), 500000000));
    // One through a relative link inside the drive, to a file kept in WAL mode.
    a_.MakeList(R"(e:\store\DB02.db)", {"Log"},
                "PRAGMA journal_mode = WAL; INSERT INTO Log (Time, A1, A2, Bat) VALUES "
                "('2020-12-07 09:55:00', 3.5, 4.25, 120), "
                "('2020-12-07 10:00:00', 3.25, 4.5, 119);");
    SetModified(Host(R"(e:\store\DB02.db)"), Stamp(At(10, 0, 40), 250000000));
    fs::create_symlink("../../store/DB02.db", Host(R"(e:\log\logger)") / "DB02D.mdb");
  }

  void MakeLists() {
    test::MakeProductionList(a_, App("PRDLIST.mdb"));

    auto stations = [&](const char* list, const char* table,
                        std::vector<std::pair<const char*, const char*>> rows) {
      std::string sql;
      int x = 10;
      for (const auto& [file, place] : rows) {
        sql += std::string("INSERT INTO ") + table + " (File, Lokasi, PosX, PosY, " +
               kStationFields + ") VALUES ('" + file + "', '" + place + "', " + std::to_string(x) +
               ", 20, " + kStationSettings + ");";
        x += 30;
      }
      a_.MakeList(App(list), {table}, sql);
    };
    stations("BPList.mdb", "Booster", {{"bp01", "Atas"}, {"bp02", "Tengah"}, {"bp03", "Bawah"}});
    stations("ALBPList.mdb", "Booster", {{"alb01", "Lembah"}});
    stations("IPAList.mdb", "IPA", {{"ipa01", "Sungai"}, {"ipa02", "Danau"}});
    a_.MakeList(App("logerlst.mdb"), {"Logger"},
                "INSERT INTO Logger (Id, Tipe, Lokasi, File, Zone, PosX, PosY) VALUES "
                "(1, 'TMI', 'Kota', 'DB01', 'A2', 5, 5), "
                "(2, 'TMI', 'Taman', 'DB02', 'A2', 6, 6), "
                "(3, 'HWM', 'Pasar', 'HW01', '', 7, 7), "
                "(4, 'HWM', 'Pelabuhan', 'HW02', '', 8, 8), "
                "(5, 'HWM', 'Bukit', 'HW03', '', 9, 9);");
  }

  // ---- Comparing ----

  // What is compared, by name: every file below the data folder (the main and ALB pages and their
  // stylesheets, the chart pages, the server status file; the static files start-up installs are
  // copied into B, so they compare equal) and the rows of the working copies of the lists.
  // Not compared: the rest of WorkDir (grd-hub.lists holds the device and inode numbers of the
  // lists in the application folder, which B's copies do not share; the logger databases are
  // input), the application folder (the hourly copy-back keeps lists as edited there when their
  // identity is not the one taken, which every copy in B fails), and the activity log (its text
  // tells a lone cycle from a running hub).
  std::map<std::string, std::string> Outputs(const fs::path& root) const {
    std::map<std::string, std::string> outputs;
    const fs::path dataA = a_.Host(App("data"));
    const fs::path data = root / fs::relative(dataA, a_.root());
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      if (!entry.is_regular_file()) continue;
      outputs["data/" + fs::relative(entry.path(), data).string()] = test::ReadFile(entry.path());
    }
    const fs::path work = root / fs::relative(a_.Host(R"(e:\log)"), a_.root());
    for (const auto& entry : fs::directory_iterator(work)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name.size() < 4 ||
          !EqualsIgnoringCase(name.substr(name.size() - 4), ".mdb")) {
        continue;
      }
      outputs["list rows of " + name] = test::DumpTables(entry.path());
    }
    return outputs;
  }

  std::string CompareOutputs(const fs::path& rootA, const fs::path& rootB) const {
    return test::CompareOutputs(Outputs(rootA), Outputs(rootB), "A (long-running)",
                                "B (fresh process)");
  }

  test::SiteFixture a_;
  FakeProcessLauncher launcher_;
  std::unique_ptr<Hub> hub_;
  sqlite3* wal_ = nullptr;  // the open connection that keeps DB02's -wal
  DateTime last_;
};

// ---- The table of changes ----

// When a cycle follows the one before: the next minute that is no five-minute mark, the next
// five-minute mark (chart pages), or a number of minutes later (earlier, when negative).
struct Next {
  enum Kind { kMinute, kFiveMinutes, kJump } kind;
  int minutes = 0;
};
constexpr Next kMinute{Next::kMinute};
constexpr Next kFive{Next::kFiveMinutes};
constexpr Next Jump(int minutes) { return {Next::kJump, minutes}; }

DateTime After(const DateTime& last, const Next& next) {
  if (next.kind == Next::kJump) return last.AddSeconds(60LL * next.minutes);
  DateTime at = last.AddSeconds(60);
  while ((next.kind == Next::kFiveMinutes) != (at.minute % 5 == 0)) at = at.AddSeconds(60);
  return at;
}

// One change to site A and the cycles that follow it; `apply` is given the time of the first.
struct Step {
  const char* what;
  std::function<void(TwoHubs&, const DateTime&)> apply;
  std::vector<Next> cycles;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  // Set while the hubs are known to differ in this case: the case is skipped with this reason,
  // and left out of the run through every case.
  const char* knownDifference = nullptr;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr char kHw01[] = R"(c:\radwin\data\wims\HW01.csv)";
constexpr char kHw02[] = R"(c:\radwin\data\wims\HW02.csv)";
constexpr char kHw03[] = R"(c:\radwin\data\wims\HW03.csv)";
constexpr char kDb01[] = R"(e:\log\logger\DB01D.mdb)";

void Nothing(TwoHubs&, const DateTime&) {}

std::vector<Case> Cases() {
  return {
      {"ExportCorrectedInPlace",
       {{"one line's pressure changed in place, a new modification time",
         [](TwoHubs& h, const DateTime& at) {
           EditInPlace(h.Host(kHw01), ";09:30:00;255;", ";09:30:00;299;");
           SetModified(h.Host(kHw01), Stamp(at.AddSeconds(-40), 321000001));
         },
         {kMinute, kFive}}}},

      {"ExportTruncatedAndGrownAgain",
       {{"cut to its first five lines (the same file)",
         [](TwoHubs& h, const DateTime& at) {
           const off_t fiveLines = static_cast<off_t>(5 * ExportLine(At(9, 5, 0), 440, 10).size());
           ASSERT_EQ(::truncate(h.Host(kHw03).c_str(), fiveLines), 0);
           SetModified(h.Host(kHw03), Stamp(at.AddSeconds(-40), 321000002));
         },
         {kMinute}},
        {"grown longer than before, an early line other than it was",
         [](TwoHubs& h, const DateTime& at) {
           const ino_t inode = InodeOf(h.Host(kHw03));
           std::string text = ExportText(440);
           text.replace(text.find(";09:15:00;446;"), 14, ";09:15:00;777;");
           RewriteSameFile(h.Host(kHw03), text + ExportLine(At(10, 5, 0), 480, 22));
           EXPECT_EQ(InodeOf(h.Host(kHw03)), inode);
           SetModified(h.Host(kHw03), Stamp(at.AddSeconds(-40), 321000003));
         },
         {kFive}}}},

      {"ExportReplaced",
       {{"a new file written beside it and renamed over it",
         [](TwoHubs& h, const DateTime& at) {
           const fs::path host = h.Host(kHw02);
           const fs::path beside = host.string() + ".new";
           test::WriteFile(beside, ExportText(410) + ExportLine(At(10, 5, 0), 460, 30));
           SetModified(beside, Stamp(at.AddSeconds(-30), 321000004));
           fs::rename(beside, host);
         },
         {kFive}},
        // Most file systems hand the freed inode number to the new file, which then differs from
        // the old one by its change time alone; ext4 soon after the unlink does not.
        {"unlinked and made anew: same size, its old modification time",
         [](TwoHubs& h, const DateTime&) {
           const fs::path host = h.Host(kHw02);
           const timespec modified = ModifiedOf(host);
           std::string text = test::ReadFile(host);
           text.replace(text.find(";460;30;"), 8, ";561;41;");
           text.replace(text.find(";09:40:00;431;"), 14, ";09:40:00;999;");
           fs::remove(host);
           test::WriteFile(host, text);
           SetModified(host, modified);
         },
         {kMinute, kFive}}}},

      {"SameIdentityRewrite",
       {{"the last line changed in place, its modification time put back",
         [](TwoHubs& h, const DateTime&) {
           const timespec modified = ModifiedOf(h.Host(kHw01));
           EditInPlace(h.Host(kHw01), ";10:00:00;273;21;", ";10:00:00;888;77;");
           SetModified(h.Host(kHw01), modified);
         },
         {kMinute, kFive}}}},

      {"StationFileRewrittenWithItsTime",
       {{"a station's values changed in place, the same length, its modification time put back",
         [](TwoHubs& h, const DateTime&) {
           const fs::path host = h.Host(R"(E:\dropbox\Booster\bp01\data\new.txt)");
           const timespec modified = ModifiedOf(host);
           const std::string bytes = test::ReadFile(host);
           std::string other = bytes;
           for (char& c : other) {
             if (c >= '0' && c <= '8') ++c;
           }
           ASSERT_NE(other, bytes);
           RewriteSameFile(host, other);
           SetModified(host, modified);
         },
         {kMinute}}}},

      {"ListChangedBehindTheHub",
       {{"a value edited by another program, the list's times put back",
         [](TwoHubs& h, const DateTime&) {
           const fs::path host = h.Host(R"(e:\log\IPALIST.mdb)");
           const timespec modified = ModifiedOf(host);
           h.a().ExecuteSql(R"(e:\log\IPALIST.mdb)",
                            "UPDATE IPA SET PosX = PosX + 7 WHERE File = 'ipa01';");
           SetModified(host, modified);
         },
         {kMinute}},
        {"replaced by a copy of the same length with another value (cp -p over it)",
         [](TwoHubs& h, const DateTime&) {
           CopyOverWithItsTime(h.Host(R"(e:\log\BPLIST.mdb)"),
                               "UPDATE Booster SET PosY = PosY + 9 WHERE File = 'bp03';");
         },
         {kMinute}}}},

      {"LoggerDatabaseCopiedOverWithItsTime",
       {{"other bytes of the same length written into it (cp -p): newest A2 2.40 -> 7.77",
         [](TwoHubs& h, const DateTime&) {
           CopyOverWithItsTime(h.Host(kDb01),
                               "UPDATE Log SET A2 = 7.77 WHERE Time = '2020-12-07 10:00:00';");
         },
         {kMinute}}}},

      {"StationFolderInOtherLetterCase",
       {{"bp01 found as BP01",
         [](TwoHubs& h, const DateTime& at) {
           const fs::path group = h.Host(R"(E:\dropbox\Booster)");
           fs::rename(group / "bp01", group / "BP01");
           SetModified(group, Stamp(at.AddSeconds(-30), 321000011));
         },
         {kMinute}},
        {"BP01 replaced by Bp01 with other values, the group folder's time put back",
         [](TwoHubs& h, const DateTime& at) {
           const fs::path group = h.Host(R"(E:\dropbox\Booster)");
           const timespec modified = ModifiedOf(group);
           fs::remove_all(group / "BP01");
           const fs::path file = group / "Bp01" / "data" / "new.txt";
           test::WriteFile(file, StationFile(" 66.6", "6.66", "6.6"));
           SetModified(file, Stamp(at.AddSeconds(-3), 321000005));
           SetModified(file.parent_path(), Stamp(at.AddSeconds(-3), 321000006));
           SetModified(file.parent_path().parent_path(), Stamp(at.AddSeconds(-3), 321000007));
           SetModified(group, modified);
         },
         {kMinute}}}},

      {"LinkedLoggerDatabaseWithRowsInItsWal",
       {{"a newer row, only in the -wal beside the file the link leads to",
         [](TwoHubs& h, const DateTime& at) {
           h.AddWalRow("('" + at.AddSeconds(-65).ToIsoText() + "', 5.5, 6.25, 118)");
         },
         {kMinute}},
        {"another row in the -wal",
         [](TwoHubs& h, const DateTime& at) {
           h.AddWalRow("('" + at.AddSeconds(-65).ToIsoText() + "', 7.5, 8.75, 117)");
         },
         {kMinute}}}},

      {"OrdinaryChanges",
       {{"an export grows by a line",
         [](TwoHubs& h, const DateTime& at) {
           const fs::path host = h.Host(kHw01);
           test::WriteFile(host, test::ReadFile(host) + ExportLine(at.AddSeconds(-25), 301, 33));
           SetModified(host, Stamp(at.AddSeconds(-20), 321000008));
         },
         {kMinute}},
        {"a station file renewed with new values",
         [](TwoHubs& h, const DateTime& at) {
           const std::string file = R"(E:\dropbox\Booster\bp02\data\new.txt)";
           h.a().WriteFile(file, StationFile(" 21.5", "2.75", "3.9"));
           SetModified(h.Host(file), Stamp(at.AddSeconds(-3), 321000009));
         },
         {kMinute}},
        {"a station file deleted",
         [](TwoHubs& h, const DateTime& at) {
           const fs::path file = h.Host(R"(E:\dropbox\Booster\bp03\data\new.txt)");
           fs::remove(file);
           SetModified(file.parent_path(), Stamp(at.AddSeconds(-30), 321000012));
         },
         {kMinute}},
        {"a station folder renamed",
         [](TwoHubs& h, const DateTime& at) {
           const fs::path group = h.Host(R"(E:\dropbox\IPA)");
           fs::rename(group / "ipa02", group / "ipa02-old");
           SetModified(group, Stamp(at.AddSeconds(-30), 321000013));
         },
         {kMinute}},
        {"a logger database gains a row",
         [](TwoHubs& h, const DateTime& at) {
           h.a().ExecuteSql(kDb01, "INSERT INTO Log (Time, A1, A2, Bat) VALUES ('" +
                                       at.AddSeconds(-65).ToIsoText() + "', 1.5, 3.05, 123);");
           SetModified(h.Host(kDb01), Stamp(at.AddSeconds(-50), 321000010));
         },
         {kFive}},
        {"a station's position edited in the working copy of its list",
         [](TwoHubs& h, const DateTime&) {
           h.a().ExecuteSql(R"(e:\log\BPLIST.mdb)",
                            "UPDATE Booster SET PosX = 55 WHERE File = 'bp02';");
         },
         {kMinute}},
        {"an export's name in other letter case",
         [](TwoHubs& h, const DateTime& at) {
           const fs::path host = h.Host(kHw02);
           fs::rename(host, host.parent_path() / "hw02.CSV");
           SetModified(host.parent_path(), Stamp(at.AddSeconds(-30), 321000014));
         },
         {kMinute, kFive}}}},

      {"ClockSteps",
       {{"the clock jumps an hour and a half forward", Nothing, {Jump(90)}},
        {"the clock steps back three minutes", Nothing, {Jump(-3), kMinute}}}},
  };
}

// One cycle of both hubs; false (and the test failed, with what differs) when they differ.
bool SameOutputs(TwoHubs& hubs, const DateTime& at, const std::string& what) {
  const std::string differences = hubs.CycleBoth(at);
  if (differences.empty()) return true;
  ADD_FAILURE() << what << ", cycle of " << at.ToIsoText()
                << ": the long-running hub (A) and the fresh process (B) differ:\n"
                << differences;
  return false;
}

// Runs the steps of a case; false when the test should stop (what follows a difference would
// only repeat it).
bool RunCase(TwoHubs& hubs, const Case& c) {
  for (const Step& step : c.steps) {
    step.apply(hubs, After(hubs.last(), step.cycles.front()));
    if (::testing::Test::HasFatalFailure()) return false;
    for (const Next& next : step.cycles) {
      if (!SameOutputs(hubs, After(hubs.last(), next), std::string(c.name) + ", " + step.what)) {
        return false;
      }
    }
  }
  return true;
}

class DifferentialTest : public ::testing::TestWithParam<Case> {};

// Each case on a hub of its own, after the first five-minute cycle has been compared.
TEST_P(DifferentialTest, LongRunningHubWritesWhatAFreshProcessWrites) {
  const Case& c = GetParam();
  if (c.knownDifference != nullptr) GTEST_SKIP() << c.knownDifference;
  TwoHubs hubs;
  if (SameOutputs(hubs, At(10, 5), "the first cycle after start-up")) RunCase(hubs, c);
}

INSTANTIATE_TEST_SUITE_P(Changes, DifferentialTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// One hub through every case in turn (those with a known difference left out), as a hub that
// runs for days meets them: what it remembers from one change meets the next.
TEST(DifferentialSequenceTest, OneHubThroughEveryChange) {
  TwoHubs hubs;
  const uint64_t unchangedBefore = Published().chartPagesUnchanged;
  if (!SameOutputs(hubs, At(10, 5), "the first cycle after start-up")) return;
  for (const Case& c : Cases()) {
    if (c.knownDifference != nullptr) continue;
    if (!RunCase(hubs, c)) return;
  }
  // The pages of the exports no change touched were left as written: the remembered state was
  // in play, not read afresh every time.
  EXPECT_GT(Published().chartPagesUnchanged, unchangedBefore);
}

}  // namespace
}  // namespace grd
