// `grd-hub alarms` with the real binary: the list and the journal read from a history file the
// alarms wrote (read-only, with no hub running), bad values refused with status 2, and the
// operators' commands answered by a running hub over its socket, or told that none runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alarms/alarms.h"
#include "tests/app/hub_process.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

// The list shows this time as "2024-03-01 10:00:05", and the journal uses it as each entry's time.
const DateTime kStart{2024, 3, 1, 10, 0, 5};
const std::string kB1 = "station_late/booster/B1";
const std::string kB2 = "station_late/booster/B2";
// Output that holds only the header is compared with this text directly. Lines() drops the
// terminator, so substr(0, sizeof - 3) removes the NUL that sizeof counts and the "\r\n" before
// it.
constexpr char kListHeader[] =
    "id,kind,source,priority,state,since,acknowledged,shelved_until,value\r\n";
constexpr char kJournalHeader[] = "at,id,kind,source,priority,transition,value,who,note\r\n";

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Splits on CRLF and drops text after the last CRLF. For example, "a\r\nb\r\n" gives {"a", "b"},
// and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class AlarmCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The config maps drive c to site/c and drive e to site/e, so "e:\\log" resolves to work_, and
    // the binary names its paths in that drive form.
    fs::create_directories(dir_ / "site" / "c");
    fs::create_directories(work_);
    fs::create_directories(dir_ / "site" / "e" / "app" / "data");
    test::WriteFile(siteFile_,
                    "app_folder = 'e:\\app'\nwork_dir = 'e:\\log'\n[alarms]\nenabled = true\n"
                    "[drives]\nc = 'site/c'\ne = 'site/e'\n");
  }

  // grd-hub with the arguments and --config, bounded in time.
  CommandRun Hub(std::vector<std::string> args) {
    args.push_back("--config");
    args.push_back(siteFile_.string());
    // timeout bounds each run at 60 s. Each argument is wrapped in single quotes, so values with
    // spaces or commas, such as "crew, sent", stay one argument.
    std::string command = std::string("timeout 60 '") + GRD_HUB_BINARY + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    const fs::path err = dir_ / "err.txt";
    // stderr goes to a file and is read back, because RunCommand returns only the status and
    // stdout.
    const test::CommandOutput output = test::RunCommand(command + " 2>'" + err.string() + "'");
    return {output.status, output.out, test::ReadFile(err)};
  }

  // B1 and B2 raised (never reported), B1 acknowledged, B2 shelved; a low reading of L1 counted.
  void WriteAlarms() {
    Alarms alarms(work_ / "history.sqlite", AlarmsOn(), true);
    AlarmInputs inputs;
    inputs.now = kStart;
    inputs.listsRead.fill(true);
    // B1 and B2 have empty fields, as boosters that never reported; L1 carries a reading with 1.5
    // and 2.0.
    inputs.records = {{ReportKind::kBooster, "B1", {}, {}, {}, {}},
                      {ReportKind::kBooster, "B2", {}, {}, {}, {}},
                      {ReportKind::kLogger, "L1", kStart, 1.5, 2.0, {}}};
    alarms.Evaluate(inputs);
    // Acknowledge returns a count and Shelve returns an empty string on success, as these checks
    // require.
    ASSERT_EQ(alarms.Acknowledge(kB1, "ops", "crew, sent", kStart), 1);
    ASSERT_EQ(alarms.Shelve(kB2, 3600, "pump works", "ops", kStart), "");
    value_ = alarms.Listed().at(0).value;
  }

  static AlarmSettings AlarmsOn() {
    AlarmSettings settings;
    settings.enabled = true;
    return settings;
  }

  test::TempDir dir_;
  const fs::path siteFile_ = dir_ / "grd-hub.toml";
  const fs::path work_ = dir_ / "site" / "e" / "log";
  std::string value_;  // what a booster that never reported shows as its value
};

TEST_F(AlarmCommandTest, ListAndJournalReadTheHistoryFileOnly) {
  // Before WriteAlarms there is no history file: the command exits 0, prints only the header and
  // notes on stderr that there are no alarms yet.
  CommandRun none = Hub({"alarms", "list"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, kListHeader);
  EXPECT_NE(none.err.find("no alarms yet (e:\\log\\history.sqlite)"), std::string::npos)
      << none.err;

  WriteAlarms();
  // id.substr(id.size() - 2) turns kB1 into "B1" for the source column.
  const auto listed = [&](const std::string& id, const std::string& state, const char* acked,
                          const std::string& until) {
    return id + ",station_late,booster " + id.substr(id.size() - 2) + ",high," + state +
           ",2024-03-01 10:00:05," + acked + "," + until + "," + value_;
  };
  const CommandRun list = Hub({"alarms", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  // The plain list leaves out L1, which is normal. B2, shelved at 10:00:05 for 3600 s, shows
  // 11:00:05 as its shelved_until.
  EXPECT_EQ(Lines(list.out),
            (std::vector<std::string>{
                std::string(kListHeader).substr(0, sizeof kListHeader - 3),
                listed(kB1, "active acknowledged", "yes", ""),
                listed(kB2, "active unacknowledged", "no", "2024-03-01 11:00:05")}));
  const CommandRun all = Hub({"alarms", "list", "--all"});
  const std::vector<std::string> allLines = Lines(all.out);
  // --all adds L1, which makes the header plus three rows.
  ASSERT_EQ(allLines.size(), 4u) << all.out;
  EXPECT_EQ(std::count_if(allLines.begin(), allLines.end(),
                          [](const std::string& line) {
                            return line.rfind(
                                       "logger_low_pressure/logger/L1,logger_low_pressure,"
                                       "logger L1,high,normal,",
                                       0) == 0;
                          }),
            1)
      << all.out;

  const std::string b1 = ",station_late/booster/B1,station_late,booster B1,high,";
  const std::string b2 = ",station_late/booster/B2,station_late,booster B2,high,";
  const std::string at = "2024-03-01 10:00:05";
  // The note "crew, sent" comes back quoted because it contains the CSV separator.
  const std::vector<std::string> journal = {
      std::string(kJournalHeader).substr(0, sizeof kJournalHeader - 3),
      at + b1 + "raised," + value_ + ",,", at + b2 + "raised," + value_ + ",,",
      at + b1 + "acknowledged," + value_ + ",ops,\"crew, sent\"",
      at + b2 + "shelved," + value_ + ",ops,pump works"};
  // Date-only bounds on one day, the same second at both ends and no bounds all yield the same
  // four entries. So a date-only --to reaches past midnight, and both ends are inclusive.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"2024-03-01", "2024-03-01"}, {at, at}, {"", ""}}) {
    SCOPED_TRACE(from + " - " + to);
    std::vector<std::string> args = {"alarms", "journal"};
    if (!from.empty()) args.insert(args.end(), {"--from", from, "--to", to});
    const CommandRun run = Hub(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), journal);
  }
  // A --from on the next day leaves only the header.
  EXPECT_EQ(Hub({"alarms", "journal", "--from", "2024-03-02"}).out, kJournalHeader);

  // Read only: nothing in the folder changes, not even a shared-memory file is made.
  const auto before = test::TreeListing(work_);
  Hub({"alarms", "list"});
  Hub({"alarms", "journal"});
  EXPECT_EQ(test::TreeListing(work_), before);

  // Beside a writer that has the file open (its write-ahead log there), read through its log.
  {
    AlarmSettings settings;
    settings.enabled = true;
    // The writer keeps the database open while the command reads, so its newest entries are still
    // in the -wal file, as the existence check confirms.
    Alarms writer(work_ / "history.sqlite", settings, true);
    ASSERT_TRUE(writer.Load());
    ASSERT_EQ(writer.Unshelve(kB2, "ops", "", kStart.AddSeconds(60)), "");
    ASSERT_TRUE(fs::exists(work_ / "history.sqlite-wal"));
    const CommandRun beside = Hub({"alarms", "journal", "--from", "2024-03-01 10:01:05"});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(Lines(beside.out).size(), 3u) << beside.out;  // unshelved, raised again
  }

  // A pipe in the file's place is refused at once.
  fs::remove(work_ / "history.sqlite");
  ASSERT_EQ(::mkfifo((work_ / "history.sqlite").c_str(), 0644), 0);
  const CommandRun pipe = Hub({"alarms", "list"});
  // Status 1 for a file that cannot be read, as opposed to the 2 given for bad argument values.
  EXPECT_EQ(pipe.status, 1);
  EXPECT_NE(pipe.err.find("e:\\log\\history.sqlite is no normal file"), std::string::npos)
      << pipe.err;
}

TEST_F(AlarmCommandTest, NamesInTheListsCodePageAreSaidInUtf8) {
  {
    Alarms alarms(work_ / "history.sqlite", AlarmsOn(), true);
    AlarmInputs inputs;
    inputs.now = kStart;
    inputs.records = {{ReportKind::kBooster, "Caf\xe9", {}, {}, {}, {}}};  // windows-1252
    alarms.Evaluate(inputs);
  }
  const CommandRun list = Hub({"alarms", "list"});
  // The name is written as one byte in the list's code page and comes back as its two-byte UTF-8
  // form, in both the list and the journal.
  EXPECT_NE(list.out.find("station_late/booster/Caf\xc3\xa9,station_late,booster Caf\xc3\xa9,"),
            std::string::npos)
      << list.out;
  const CommandRun journal =
      Hub({"alarms", "journal", "--from", "2024-03-01", "--to", "2024-03-02"});
  EXPECT_NE(journal.out.find("booster Caf\xc3\xa9"), std::string::npos) << journal.out;
}

TEST_F(AlarmCommandTest, BadValuesExitWithTwoNamingWhatIsWanted) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"alarms", "journal", "--from", "yesterday"},
       "--from wants \"YYYY-MM-DD HH:MM:SS\" or \"YYYY-MM-DD\", not \"yesterday\""},
      {{"alarms", "journal", "--to", "2024-03-01 25:00:00"}, "--to wants \"YYYY-MM-DD HH:MM:SS\""},
      {{"alarms", "ack"}, "give an alarm's id or --all-of KIND (station_late, "},
      {{"alarms", "ack", kB1, "--all-of", "station_late"}, "give an alarm's id or --all-of"},
      {{"alarms", "ack", "--all-of", "flood"}, "--all-of wants a kind of alarm (station_late, "},
      {{"alarms", "shelve", kB1, "--for", "2 hours", "--reason", "r"},
       "--for wants a duration such as 30m, 2h or 1d, not \"2 hours\""},
      {{"alarms", "status", "--hours", "0"}, "--hours"},
      {{"alarms", "status", "--to", "soon"}, "--to wants \"YYYY-MM-DD HH:MM:SS\""},
      {{"alarms", "shelve", kB1, "--for", "2h"}, "--reason is required"},
      {{"alarms", "list", "--bogus"}, "--bogus"},
  };
  // Every case must exit 2 and name what the option wants; the trace shows the subcommand and the
  // last argument.
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args[1] + " " + args.back());
    const CommandRun run = Hub(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

// The lines of a text ending its lines with LF.
std::vector<std::string> LfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

void ExecuteSql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // sqlite3_exec runs every semicolon-separated statement in sql in turn, and the error text is
  // printed only on failure; sqlite3_free accepts the null it is left with on success.
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// The states counted as the metrics count them, and the rate of raised alarms per 10 minutes
// from a journal written by hand: only what the operator was shown, in whole periods back from
// the window's end.
TEST_F(AlarmCommandTest, StatusCountsStatesAndRatesTheRaisedAlarms) {
  {
    // B1 to B3 are raised at kStart and B4 a minute later. After B1's acknowledgement and B2's
    // shelving, the high line counts 2 active unacknowledged (B3, B4), 1 acknowledged and 1
    // shelved.
    Alarms alarms(work_ / "history.sqlite", AlarmsOn(), true);
    AlarmInputs inputs;
    inputs.now = kStart;
    inputs.listsRead.fill(true);
    for (const char* name : {"B1", "B2", "B3"}) {
      inputs.records.push_back({ReportKind::kBooster, name, {}, {}, {}, {}});
    }
    alarms.Evaluate(inputs);
    inputs.now = kStart.AddSeconds(60);
    inputs.records.push_back({ReportKind::kBooster, "B4", {}, {}, {}, {}});
    alarms.Evaluate(inputs);
    ASSERT_EQ(alarms.Acknowledge(kB1, "ops", "", kStart), 1);
    ASSERT_EQ(alarms.Shelve(kB2, 3600, "pump works", "ops", kStart), "");
  }
  // The window ends at 10:05:00, so its last period (09:55:00, 10:05:00] holds all 4 raises. That
  // is the busiest figure, and 4 / 144 = 0.0278 is shown as 0.03.
  const CommandRun run = Hub({"alarms", "status", "--to", "2024-03-01 10:05:00"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string zero =
      "0 active unacknowledged, 0 active acknowledged, 0 cleared unacknowledged, 0 shelved";
  EXPECT_EQ(
      LfLines(run.out),
      (std::vector<std::string>{
          "file:                   e:\\log\\history.sqlite", "urgent:                 " + zero,
          "high:                   2 active unacknowledged, 1 active acknowledged, 0 cleared "
          "unacknowledged, 1 shelved",
          "medium:                 " + zero, "low:                    " + zero,
          "oldest unacknowledged:  station_late/booster/B3 (high, active unacknowledged "
          "since 2024-03-01 10:00:05)",
          "raised in 24 h:         4 (to 2024-03-01 10:05:00, 144 periods of 10 minutes)",
          "average per 10 minutes: 0.03", "busiest 10 minutes:     4 (to 2024-03-01 10:05:00)",
          "periods above 10:       0 of 144 (0.0 %)"}))
      << run.out;

  // (at, transition, who, note) of the journal, the window, and the rate's four lines.
  struct Event {
    std::string at;
    const char* transition = "raised";
    const char* who = "";
    const char* note = "";
  };
  // Gives count raises, step seconds apart, starting at from.
  const auto times = [](const std::string& from, int count, int step) {
    std::vector<Event> events;
    const DateTime first = *DateTime::ParseIso(from);
    for (int i = 0; i < count; ++i) events.push_back({first.AddSeconds(i * step).ToIsoText()});
    return events;
  };
  const auto joined = [](std::vector<Event> a, const std::vector<Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const struct {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> args;
    std::vector<std::string> rate;
  } cases[] = {
      {"no events",
       {},
       {},
       {"raised in 24 h:         0 (to 2024-03-02 10:00:00, 144 periods of 10 minutes)",
        "average per 10 minutes: 0.00", "busiest 10 minutes:     0",
        "periods above 10:       0 of 144 (0.0 %)"}},
      {"a flood of 12 in ten minutes, 3 more alone",
       joined(times("2024-03-02 09:40:01", 12, 50),
              {{"2024-03-01 10:00:01"}, {"2024-03-01 18:00:00"}, {"2024-03-02 10:00:00"}}),
       {},
       {"raised in 24 h:         15 (to 2024-03-02 10:00:00, 144 periods of 10 minutes)",
        "average per 10 minutes: 0.10", "busiest 10 minutes:     12 (to 2024-03-02 09:50:00)",
        "periods above 10:       1 of 144 (0.7 %)"}},
      {"ten in ten minutes is no flood; the first busiest counts",
       joined(times("2024-03-02 08:00:01", 10, 59), times("2024-03-02 09:00:01", 10, 59)),
       {},
       {"raised in 24 h:         20 (to 2024-03-02 10:00:00, 144 periods of 10 minutes)",
        "average per 10 minutes: 0.14", "busiest 10 minutes:     10 (to 2024-03-02 08:10:00)",
        "periods above 10:       0 of 144 (0.0 %)"}},
      {"only raises the operator was shown, inside the window",
       {{"2024-03-01 10:00:00"},                              // the window's start: outside
        {"2024-03-02 10:00:01"},                              // after its end
        {"2024-03-02 09:00:00", "raised", "", "shelved"},     // raised while shelved
        {"2024-03-02 09:00:00", "raised", "ops", "shelved"},  // raised again by an unshelving
        {"2024-03-02 09:00:00", "cleared"},
        {"2024-03-02 09:00:00", "acknowledged", "ops"},
        {"2024-03-02 09:00:00", "notified", "", "pager"}},
       {},
       {"raised in 24 h:         1 (to 2024-03-02 10:00:00, 144 periods of 10 minutes)",
        "average per 10 minutes: 0.01", "busiest 10 minutes:     1 (to 2024-03-02 09:00:00)",
        "periods above 10:       0 of 144 (0.0 %)"}},
      {"a flood in the last hour of a day",
       times("2024-03-02 23:55:00", 11, 1),
       {"--hours", "1", "--to", "2024-03-02"},
       {"raised in 1 h:          11 (to 2024-03-02 23:59:59, 6 periods of 10 minutes)",
        "average per 10 minutes: 1.83", "busiest 10 minutes:     11 (to 2024-03-02 23:59:59)",
        "periods above 10:       1 of 6 (16.7 %)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case empties the journal first. The alarms table is untouched, so the first six output
    // lines stay the same between cases.
    std::string sql = "DELETE FROM alarm_journal;";
    for (const Event& e : c.events) {
      sql +=
          "INSERT INTO alarm_journal (at, id, kind, source, priority, transition, value, "
          "message, who, note) VALUES ('" +
          e.at + "', 'station_late/booster/B9', 'station_late', 'booster B9', 'high', '" +
          e.transition + "', '', '', '" + e.who + "', '" + e.note + "');";
    }
    ExecuteSql(work_ / "history.sqlite", sql);
    std::vector<std::string> args = {"alarms", "status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Without arguments of its own, a case gets the window (2024-03-01 10:00:00, 2024-03-02
    // 10:00:00].
    if (c.args.empty()) args.insert(args.end(), {"--to", "2024-03-02 10:00:00"});
    const CommandRun status = Hub(args);
    ASSERT_EQ(status.status, 0) << status.err;
    const std::vector<std::string> lines = LfLines(status.out);
    ASSERT_EQ(lines.size(), 10u) << status.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()), c.rate);
  }

  // Without a history file there is nothing to count yet.
  fs::remove(work_ / "history.sqlite");
  const CommandRun none = Hub({"alarms", "status"});
  EXPECT_EQ(none.status, 0);
  // stdout stays empty and only the note appears on stderr.
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("no alarms yet"), std::string::npos) << none.err;
}

TEST_F(AlarmCommandTest, ActionsGoToTheRunningHubAndNoHubIsSaid) {
  // With no hub, each action exits 1 and names the socket path where it looked for one.
  const std::string noHub = "no hub is running for this site (e:\\log\\grd-hub.sock)";
  const CommandRun before = Hub({"alarms", "ack", kB1});
  EXPECT_EQ(before.status, 1);
  EXPECT_NE(before.err.find(noHub), std::string::npos) << before.err;

  const fs::path log = dir_ / "hub.log";
  const pid_t hub = test::StartHub({"run", "--headless", "--config", siteFile_.string()}, log);
  ASSERT_GT(hub, 0);
  const auto deadline = std::chrono::steady_clock::now() + test::kHubWaitLimit;
  // Passing error_code to exists stops it from throwing while the log file may not exist yet; the
  // log is polled every 20 ms until the deadline.
  const auto logged = [&] {
    std::error_code error;
    return fs::exists(log, error) &&
           test::ReadFile(log).find("Taking operators' alarm commands on e:\\log\\grd-hub.sock") !=
               std::string::npos;
  };
  while (!logged() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(logged()) << test::ReadFile(log);
  struct stat status {};
  // lstat inspects the socket itself rather than anything it may point to; mode 0600 allows read
  // and write to its owner only.
  ASSERT_EQ(::lstat((work_ / "grd-hub.sock").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Answered by the hub: before its first cycle it has no alarms yet, after it none of that id.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"alarms", "ack", kB1, "--note", "seen"},
        {"alarms", "shelve", kB1, "--for", "2h", "--reason", "pump works"},
        {"alarms", "unshelve", kB1}}) {
    SCOPED_TRACE(args[1]);
    const CommandRun run = Hub(args);
    EXPECT_EQ(run.status, 1);
    // rfind(..., 0) == 0 checks that stderr starts with the subcommand's error prefix.
    EXPECT_EQ(run.err.rfind("grd-hub alarms " + args[1] + ": error: ", 0), 0u) << run.err;
  }
  const CommandRun kind = Hub({"alarms", "ack", "--all-of", "station_late"});
  // The test does not wait for the hub's first cycle, so either answer is accepted: 0
  // acknowledged, or "no alarms yet".
  if (kind.status == 0) {
    EXPECT_EQ(kind.out, "ok: 0 acknowledged\n");
  } else {
    EXPECT_NE(kind.err.find("error: the hub has no alarms yet"), std::string::npos) << kind.err;
  }

  kill(hub, SIGTERM);
  EXPECT_EQ(test::WaitForHub(hub), 0) << test::ReadFile(log);
  // symlink_status also reports a link that points nowhere, so any leftover entry at the socket's
  // path fails the check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / "grd-hub.sock")));
  const CommandRun after = Hub({"alarms", "ack", kB1});
  EXPECT_EQ(after.status, 1);
  EXPECT_NE(after.err.find(noHub), std::string::npos) << after.err;
}

}  // namespace
}  // namespace grd
