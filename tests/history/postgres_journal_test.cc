// The alarms' journal on the history's PostgreSQL server: every event there exactly once, through
// an outage, a send whose watermark never moved, a table dropped, a fresh file; a file without the
// journal, or with one made before events had uids, sends nothing and fails nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_store.h"
#include "history/history.h"
#include "history/local_history.h"
#include "history/postgres_history.h"
#include "stations/sqlite_connection.h"
#include "stations/station_extraction.h"
#include "tests/history/one_booster_site.h"
#include "tests/history/private_postgres.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

constexpr char kHistory[] = R"(e:\log\history.sqlite)";
constexpr char kJournalSent[] = "alarm journal sent";  // the watermark's note

// The events of an alarm that is raised, then acknowledged.
std::vector<AlarmEvent> Events(const std::string& name, const DateTime& at) {
  AlarmEvent raised;
  raised.id = "station_late/booster/" + name;
  raised.kind = "station_late";
  raised.source = "booster " + name;
  raised.priority = AlarmPriority::kHigh;
  raised.at = at;
  raised.value = "no data";
  raised.message = "booster " + name + " not reporting";
  AlarmEvent acknowledged = raised;
  acknowledged.transition = AlarmTransition::kAcknowledged;
  acknowledged.value.clear();
  acknowledged.who = "ops\tnight";
  acknowledged.note = "crew sent";
  return {raised, acknowledged};
}

class PostgresJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<fs::path> binaries = test::PrivatePostgres::FindBinaries();
    if (!binaries) GTEST_SKIP() << test::PrivatePostgres::kInstallHint;
    server_ = std::make_unique<test::PrivatePostgres>(*binaries);
    ASSERT_TRUE(server_->Start()) << server_->error();
    settings_.site = "north";
    settings_.timeout = std::chrono::seconds(3);
  }

  // A site of its own with one station, sending into a database of its own.
  void MakeSite(const std::string& database) {
    fixture_ = test::MakeOneBoosterSite();
    settings_.postgres = server_->MakeDatabase(database);
    file_ = fixture_->Host(kHistory);
  }

  // Cycle n at 10:0n:05, BP01 reporting at 10:0(n-1):30; waits for its send.
  void Cycle(History& history, int n) {
    const DateTime at{2020, 12, 7, 10, n, 5};
    fixture_->WriteFile(R"(E:\dropbox\Booster\BP01\data\new.txt)",
                        std::to_string(n) + "\r\n" + std::to_string(n) + ".5\r\n",
                        at.AddSeconds(-35));
    fixture_->clock().Set(at);
    history.BeginCycle(at);
    UpdateBoosters(fixture_->site());
    history.EndCycle();
    history.WaitForSends();
  }

  // Journals events as the alarms do, after cycle n.
  void Journal(AlarmStore& store, const std::vector<AlarmEvent>& events) {
    store.Save(
        {}, [] { return std::vector<StoredAlarm>{}; }, events);
  }

  std::string Query(const std::string& sql) {
    PostgresHistory client(settings_);
    return client.QueryValue(sql, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  }

  // "<events> <distinct uids>" on the server.
  std::string ServerEvents() {
    return Query("SELECT count(*) || ' ' || count(DISTINCT event_uid) FROM alarm_journal");
  }

  std::optional<int64_t> UnsentEvents() {
    return LocalHistory(file_, "history", true).Status().unsentEvents;
  }

  // Moves the watermark back, as a send that the server committed but whose mark never reached
  // the file leaves it.
  void ForgetSends() {
    LocalHistory local(file_, "history");
    local.SetNote(kJournalSent, "0");
    local.Abandon();
  }

  std::string Errors() {
    const std::string log = fixture_->log().Text();
    return log.find("ERROR") == std::string::npos ? "" : log;
  }

  std::unique_ptr<test::PrivatePostgres> server_;
  std::unique_ptr<test::SiteFixture> fixture_;
  HistorySettings settings_;
  fs::path file_;
};

TEST_F(PostgresJournalTest, EveryEventArrivesOnceThroughAnOutageAResendAndADroppedTable) {
  MakeSite("journal_once");
  History history(fixture_->site(), settings_);
  AlarmStore store(file_, false);
  Cycle(history, 1);
  Journal(store, Events("B1", {2020, 12, 7, 10, 1, 5}));
  Cycle(history, 2);
  ASSERT_EQ(ServerEvents(), "2 2");
  EXPECT_EQ(UnsentEvents(), 0);
  EXPECT_EQ(Query("SELECT string_agg(version::text, ',' ORDER BY version) FROM history_schema"),
            "1,2,3");
  EXPECT_EQ(Query("SELECT concat_ws('|', site, journal_seq, event_at, alarm_id, kind, source, "
                  "priority, transition, value, who, note, message) FROM alarm_journal "
                  "WHERE transition = 'acknowledged'"),
            "north|2|2020-12-07 10:01:05|station_late/booster/B1|station_late|booster B1|high|"
            "acknowledged||ops\tnight|crew sent|booster B1 not reporting");
  // The server keys each event by the uid the file gave it.
  EXPECT_EQ(Query("SELECT string_agg(event_uid, ',' ORDER BY journal_seq) FROM alarm_journal"),
            fixture_->QueryText(kHistory,
                                "SELECT group_concat(uid, ',') FROM "
                                "(SELECT uid FROM alarm_journal ORDER BY seq)"));

  // Away for two cycles, with events journaled meanwhile: they wait, then go once.
  server_->Stop();
  Journal(store, Events("B2", {2020, 12, 7, 10, 2, 5}));
  Cycle(history, 3);
  Journal(store, {Events("B3", {2020, 12, 7, 10, 3, 5}).front()});
  Cycle(history, 4);
  EXPECT_EQ(UnsentEvents(), 3);
  ASSERT_TRUE(server_->Start()) << server_->error();
  Cycle(history, 5);
  EXPECT_EQ(UnsentEvents(), 0);
  EXPECT_EQ(ServerEvents(), "5 5");

  // Every event sent again, as after a send the server took but the file never marked.
  ForgetSends();
  EXPECT_EQ(UnsentEvents(), 5);
  Journal(store, {Events("B4", {2020, 12, 7, 10, 5, 5}).front()});
  Cycle(history, 6);
  EXPECT_EQ(ServerEvents(), "6 6");
  EXPECT_EQ(UnsentEvents(), 0);

  // The server's table dropped: made again under its version, and the events sent into it.
  Query("DROP TABLE alarm_journal");
  ForgetSends();
  Cycle(history, 7);
  EXPECT_EQ(ServerEvents(), "6 6");
  EXPECT_EQ(Query("SELECT count(*) FROM history_readings"), "28");
  const std::string log = fixture_->log().Text();
  EXPECT_EQ(log.find("ERROR history: PostgreSQL"), log.rfind("ERROR history: PostgreSQL")) << log;
  EXPECT_NE(log.find("OK history PostgreSQL works again"), std::string::npos) << log;
}

TEST_F(PostgresJournalTest, AFreshFileSendsItsJournalFromItsStart) {
  MakeSite("journal_fresh");
  History history(fixture_->site(), settings_);
  AlarmStore store(file_, false);
  Cycle(history, 1);
  Journal(store, Events("B1", {2020, 12, 7, 10, 1, 5}));
  Journal(store, Events("B2", {2020, 12, 7, 10, 1, 5}));
  Cycle(history, 2);
  ASSERT_EQ(ServerEvents(), "4 4");
  // The file goes; a fresh one numbers its journal from 1 again, under a watermark of its own.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file_.string() + suffix);
  Cycle(history, 3);
  Journal(store, Events("B3", {2020, 12, 7, 10, 3, 5}));
  Cycle(history, 4);
  EXPECT_EQ(fixture_->QueryText(kHistory, "SELECT max(seq) FROM alarm_journal"), "2");
  EXPECT_EQ(ServerEvents(), "6 6");
  EXPECT_EQ(Query("SELECT string_agg(DISTINCT source, ',' ORDER BY source) FROM alarm_journal"),
            "booster B1,booster B2,booster B3");
  EXPECT_EQ(UnsentEvents(), 0);
}

TEST_F(PostgresJournalTest, AFileWithoutTheJournalOrItsUidsSendsNothingAndFailsNothing) {
  // The alarms never on: no journal at all.
  MakeSite("journal_none");
  {
    History history(fixture_->site(), settings_);
    Cycle(history, 1);
    Cycle(history, 2);
  }
  EXPECT_EQ(Query("SELECT count(*) FROM history_readings"), "8");
  EXPECT_EQ(ServerEvents(), "0 0");
  EXPECT_EQ(UnsentEvents(), std::nullopt);
  EXPECT_EQ(Errors(), "");

  // A journal made before events had uids, and alarms that are off now: its events wait.
  MakeSite("journal_old");
  {
    SqliteConnection old(file_, "history", true);
    old.Execute(
        "CREATE TABLE alarm_journal (seq INTEGER PRIMARY KEY, at TEXT NOT NULL, id TEXT NOT NULL,"
        " kind TEXT NOT NULL, source TEXT NOT NULL, priority TEXT NOT NULL, transition TEXT NOT "
        "NULL, value TEXT NOT NULL, message TEXT NOT NULL, who TEXT NOT NULL, note TEXT NOT NULL);"
        "INSERT INTO alarm_journal (at, id, kind, source, priority, transition, value, message, "
        "who, note) VALUES ('2020-12-06 08:00:00', 'a', 'station_late', 'booster B9', 'high', "
        "'raised', '', 'm', '', ''), ('2020-12-06 09:00:00', 'a', 'station_late', 'booster B9', "
        "'high', 'cleared', '', 'm', '', '');");
  }
  History history(fixture_->site(), settings_);
  Cycle(history, 1);
  EXPECT_EQ(Query("SELECT count(*) FROM history_readings"), "4");
  EXPECT_EQ(ServerEvents(), "0 0");
  EXPECT_EQ(UnsentEvents(), 2);
  // The alarms on again: their store gives the old events uids, and they go with new ones.
  AlarmStore store(file_, false);
  store.Load();
  Journal(store, {Events("B1", {2020, 12, 7, 10, 1, 5}).front()});
  Cycle(history, 2);
  EXPECT_EQ(ServerEvents(), "3 3");
  EXPECT_EQ(Query("SELECT string_agg(transition, ',' ORDER BY journal_seq) FROM alarm_journal"),
            "raised,cleared,raised");
  EXPECT_EQ(UnsentEvents(), 0);
  EXPECT_EQ(Errors(), "");
}

}  // namespace
}  // namespace grd
