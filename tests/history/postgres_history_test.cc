// The history on a PostgreSQL server of the test's own: the tables made once, every row there
// exactly once, a server that goes away costs no row and holds no cycle past the timeout, hubs of
// several sites in one database.
#include "history/postgres_history.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alarms/alarm_store.h"
#include "history/history.h"
#include "history/local_history.h"
#include "stations/station_extraction.h"
#include "tests/history/private_postgres.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

using Steady = std::chrono::steady_clock;

constexpr char kBoosterList[] = R"(e:\log\BPLIST.mdb)";

class PostgresHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::filesystem::path> binaries = test::PrivatePostgres::FindBinaries();
    if (!binaries) GTEST_SKIP() << test::PrivatePostgres::kInstallHint;
    server_ = std::make_unique<test::PrivatePostgres>(*binaries);
    ASSERT_TRUE(server_->Start()) << server_->error();
    settings_.site = "north";
    settings_.postgres = server_->Connection();
    settings_.timeout = std::chrono::seconds(3);
  }

  // A booster list of `stations` stations, each with a file whose P1 changes every cycle.
  void MakeBoosters(test::SiteFixture& fixture, int stations) {
    std::string sql =
        "INSERT INTO Booster (File, P1Line, P1LStart, P1Long, P2Line, P2LStart, P2Long, Lev1Line, "
        "Lev1LStart, Lev1Long, Lev2Line, Lev2LStart, Lev2Long) VALUES ";
    for (int i = 1; i <= stations; ++i) {
      sql +=
          (i > 1 ? ",('BP" : "('BP") + std::to_string(i) + "', 1, 1, 6, 1, 8, 4, 2, 1, 3, 2, 5, 3)";
    }
    fixture.MakeList(kBoosterList, {"Booster"}, sql + ";");
  }

  // Cycle n: every station reports at second 30 of the minute before, with values of n.
  double Cycle(test::SiteFixture& fixture, History& history, int n, int stations) {
    const DateTime at = DateTime{2020, 12, 7, 10, 0, 5}.AddSeconds(60LL * n);
    for (int i = 1; i <= stations; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "%-7s' x\r\n%d  m\r\n",
                    (std::to_string(n) + "." + std::to_string(i)).c_str(), i);
      fixture.WriteFile(R"(E:\dropbox\Booster\BP)" + std::to_string(i) + R"(\data\new.txt)", line,
                        at.AddSeconds(-35));
    }
    fixture.clock().Set(at);
    const auto start = Steady::now();
    history.BeginCycle(at);
    UpdateBoosters(fixture.site());
    history.EndCycle();
    const double took = std::chrono::duration<double>(Steady::now() - start).count();
    history.WaitForSends();  // the rows go on the history's own thread
    return took;
  }

  std::string Query(const std::string& sql) {
    PostgresHistory client(settings_);
    return client.QueryValue(sql, Steady::now() + std::chrono::seconds(30));
  }

  // The five-minute figures on the server that are not what its readings make of them (or that
  // lack), and how many there are: "0 of N" when they are all true.
  std::string FiveMinutesAstray() {
    return QueryAsItStands(
        "SELECT count(*) FILTER (WHERE r.readings IS DISTINCT FROM f.readings OR"
        " abs(r.total - f.total) > 1e-9 OR r.lowest IS DISTINCT FROM f.lowest OR"
        " r.highest IS DISTINCT FROM f.highest) || ' of ' || count(f.readings) FROM"
        " (SELECT field, date_trunc('hour', reported_at) + (date_part('minute', reported_at)::int"
        " / 5) * interval '5 minutes' AS period_start, site, kind, count(*) AS readings,"
        " sum(value_number) AS total, min(value_number) AS lowest, max(value_number) AS highest"
        " FROM history_readings WHERE value_number IS NOT NULL GROUP BY 1, 2, 3, 4) AS r"
        " FULL JOIN history_five_minutes AS f USING (field, period_start, site, kind)");
  }

  // SQL on the server as it stands: the tables are neither made nor brought up to this version.
  std::string QueryAsItStands(const std::string& sql) {
    PostgresHistory client(settings_);
    return client.QueryValue(sql, Steady::now() + std::chrono::seconds(30), false);
  }

  // The tables as a hub of the version before this one left them, with `rows` readings of its
  // own (site north, booster BP<i>, P1Val, one a minute from 09:01 of the test's day).
  void MakePreviousTables(int rows) {
    QueryAsItStands(
        "CREATE TABLE history_schema (version integer PRIMARY KEY,"
        " applied_at timestamptz NOT NULL DEFAULT now())");
    for (const auto& [version, step] : PostgresMigrations()) {
      if (version >= kPostgresSchemaVersion) break;
      QueryAsItStands(step + "; INSERT INTO history_schema (version) VALUES (" +
                      std::to_string(version) + ")");
    }
    QueryAsItStands(
        "INSERT INTO history_readings (site, kind, name, field, reported_at, value_text,"
        " value_number, cycle_at) SELECT 'north', 'booster', 'BP' || i, 'P1Val',"
        " timestamp '2020-12-07 09:00' + i * interval '1 minute', i || '.5', i + 0.5,"
        " timestamp '2020-12-07 09:00:05' + i * interval '1 minute'"
        " FROM generate_series(1, " +
        std::to_string(rows) + ") i");
  }

  std::unique_ptr<test::PrivatePostgres> server_;
  HistorySettings settings_;
};

TEST_F(PostgresHistoryTest, MakesItsTablesOnceAndKeepsAReplayedRowOnce) {
  test::SiteFixture fixture;
  MakeBoosters(fixture, 3);
  {
    History history(fixture.site(), settings_);
    for (int n = 1; n <= 2; ++n) Cycle(fixture, history, n, 3);
    EXPECT_EQ(history.Counters().rowsUnsent, 0);
    ASSERT_TRUE(history.Counters().lastSend.has_value());
  }
  EXPECT_EQ(Query("SELECT string_agg(version::text, ',' ORDER BY version) FROM history_schema"),
            "1,2,3");
  EXPECT_EQ(Query("SELECT count(*) FROM history_readings"), "24");
  EXPECT_EQ(Query("SELECT value_text || '|' || coalesce(value_number::text, 'null') FROM "
                  "history_readings WHERE name = 'BP2' AND field = 'P2Val' AND "
                  "reported_at = '2020-12-07 10:01:30'"),
            "' x|null");
  EXPECT_EQ(Query("SELECT value_number FROM history_readings WHERE name = 'BP3' AND "
                  "field = 'P1Val' AND cycle_at = '2020-12-07 10:02:05'"),
            "2.3");
  // The same rows again, from another connection (a hub that sends a batch twice): kept once.
  std::vector<HistoryRow> again;
  LocalHistory local(fixture.Host(R"(e:\log\history.sqlite)"), "history", true);
  local.Query({kKindBooster, "BP1", "", {}, {}}, 0,
              [&](const HistoryRow& row) { again.push_back(row); });
  ASSERT_EQ(again.size(), 8u);
  PostgresHistory client(settings_);
  client.Send(again, Steady::now() + std::chrono::seconds(30));
  EXPECT_EQ(Query("SELECT count(*) FROM history_readings"), "24");
  // The five-minute figures count each reading once too: P1Val and Lev1Val are numbers, the
  // readings of both cycles in one period.
  EXPECT_EQ(FiveMinutesAstray(), "0 of 2");
  // Text as it stands, whatever bytes it holds.
  client.Send({{"north",
                kKindLogger,
                "L\\1",
                "Batt",
                {2020, 12, 7, 9, 0, 0},
                "a\tb\\c\r\nd'\xff",
                std::nullopt,
                {2020, 12, 7, 9, 1, 5}}},
              Steady::now() + std::chrono::seconds(30));
  EXPECT_EQ(Query("SELECT replace(replace(replace(value_text, E'\\t', '<t>'), E'\\r', '<r>'), "
                  "E'\\n', '<n>') || coalesce(value_number::text, '|null') FROM history_readings "
                  "WHERE name = 'L\\1'"),
            "a<t>b\\c<r><n>d'?|null");
  // A later hub finds the tables made and leaves the version alone.
  History later(fixture.site(), settings_);
  Cycle(fixture, later, 3, 3);
  EXPECT_EQ(Query("SELECT count(*) FROM history_schema"), "3");
  EXPECT_EQ(Query("SELECT count(*) FROM history_readings"), "37");
}

// A server whose tables a hub of the version before made: the first hub of this version brings
// them up, keeping every row there, and the dashboards' query by field and time then reads the
// index that this version adds, without the table.
TEST_F(PostgresHistoryTest, TablesOfTheVersionBeforeAreBroughtUpKeepingTheirRows) {
  MakePreviousTables(50);
  ASSERT_EQ(QueryAsItStands("SELECT string_agg(version::text, ',' ORDER BY version) FROM "
                            "history_schema"),
            "1,2");
  test::SiteFixture fixture;
  MakeBoosters(fixture, 2);
  {
    History history(fixture.site(), settings_);
    for (int n = 1; n <= 2; ++n) Cycle(fixture, history, n, 2);
    EXPECT_EQ(history.Counters().rowsUnsent, 0);
  }
  EXPECT_EQ(fixture.log().Text().find("ERROR"), std::string::npos) << fixture.log().Text();
  EXPECT_EQ(QueryAsItStands("SELECT string_agg(version::text, ',' ORDER BY version) FROM "
                            "history_schema"),
            "1,2,3");
  EXPECT_EQ(QueryAsItStands("SELECT count(*) || ' ' || sum(value_number) FROM history_readings "
                            "WHERE cycle_at < '2020-12-07 10:00'"),
            "50 1300");
  EXPECT_EQ(QueryAsItStands("SELECT count(*) FROM history_readings"), "66");
  // The figures of the rows there (eleven periods of P1Val from 09:00) and of those sent since.
  EXPECT_EQ(FiveMinutesAstray(), "0 of 13");
  EXPECT_EQ(QueryAsItStands("SELECT indexdef FROM pg_indexes WHERE indexname = "
                            "'history_readings_by_field_time'"),
            "CREATE INDEX history_readings_by_field_time ON public.history_readings USING btree "
            "(field, reported_at) INCLUDE (site, kind, value_number)");
  EXPECT_EQ(QueryAsItStands("SELECT array_to_string(reloptions, ' ') FROM pg_class WHERE oid = "
                            "'history_readings'::regclass"),
            "autovacuum_vacuum_insert_threshold=20000 autovacuum_vacuum_insert_scale_factor=0");
  // One field of every site in five-minute averages: a range of the index, and nothing else.
  // (So few rows would rather be read whole; the plan is asked for as for a large table.)
  QueryAsItStands("VACUUM history_readings");
  const std::string plan = QueryAsItStands(
      "SET enable_seqscan = off; SET enable_bitmapscan = off;"
      " EXPLAIN (FORMAT JSON) SELECT date_bin('5 minutes', reported_at, TIMESTAMP '2000-01-01'),"
      " site, avg(value_number) FROM history_readings WHERE reported_at BETWEEN"
      " '2020-12-07 09:00' AND '2020-12-07 10:00' AND field = 'P1Val' AND kind IN ('booster',"
      " 'ALB booster') AND value_number IS NOT NULL GROUP BY 1, 2");
  EXPECT_NE(plan.find(R"("Node Type": "Index Only Scan")"), std::string::npos) << plan;
  EXPECT_NE(plan.find(R"("Index Name": "history_readings_by_field_time")"), std::string::npos)
      << plan;
}

// The step builds an index over every row there, which on a large table takes far longer than a
// send may: it runs to its end however short the site's timeout. A transaction of another
// session that holds the table keeps the step waiting here, well past the timeout.
TEST_F(PostgresHistoryTest, AStepLongerThanTheTimeoutRunsToItsEnd) {
  MakePreviousTables(10);
  PostgresHistory holder(settings_);
  holder.QueryValue("BEGIN; LOCK TABLE history_readings IN ROW EXCLUSIVE MODE",
                    Steady::now() + std::chrono::seconds(30), false);
  settings_.timeout = std::chrono::milliseconds(200);
  PostgresHistory hub(settings_);
  std::string failure = "not ended";
  std::atomic<bool> ended{false};
  std::thread opening([&] {
    try {
      hub.Open(Steady::now() + settings_.timeout);
      failure.clear();
    } catch (const PostgresError& e) {
      failure = e.what();
    }
    ended = true;
  });
  // Until the step has waited five times the timeout (each look a round trip to the server).
  const std::string waited =
      "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
      "'%history_readings_by_field_time%' AND clock_timestamp() - query_start > interval '1 s'";
  const auto giveUp = Steady::now() + std::chrono::seconds(60);
  while (!ended && QueryAsItStands(waited) != "1" && Steady::now() < giveUp) {
  }
  holder.QueryValue("COMMIT", Steady::now() + std::chrono::seconds(30), false);
  opening.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(QueryAsItStands("SELECT string_agg(version::text, ',' ORDER BY version) FROM "
                            "history_schema"),
            "1,2,3");
  // And the sends after it keep to the timeout again.
  EXPECT_EQ(hub.QueryValue("SHOW statement_timeout", Steady::now() + std::chrono::seconds(30)),
            "200ms");
}

TEST_F(PostgresHistoryTest, AServerAwayCostsNoRowAndHoldsNoCycle) {
  test::SiteFixture fixture;
  constexpr int kStations = 5;
  MakeBoosters(fixture, kStations);
  History history(fixture.site(), settings_);
  double slowest = 0;
  for (int n = 1; n <= 30; ++n) {
    if (n == 11) server_->Stop();
    if (n == 21) {
      ASSERT_TRUE(server_->Start()) << server_->error();
    }
    slowest = std::max(slowest, Cycle(fixture, history, n, kStations));
    if (n == 20) {
      EXPECT_EQ(history.Counters().rowsUnsent, 10 * kStations * 4);
      const HistoryStatus status =
          LocalHistory(fixture.Host(R"(e:\log\history.sqlite)"), "history", true).Status();
      ASSERT_TRUE(status.oldestUnsent.has_value());
      EXPECT_EQ(status.oldestUnsent->cycle, (DateTime{2020, 12, 7, 10, 11, 5}));
    }
  }
  // Reported once while away, and once when back.
  const std::string log = fixture.log().Text();
  EXPECT_EQ(log.find("ERROR history: PostgreSQL"), log.rfind("ERROR history: PostgreSQL")) << log;
  EXPECT_NE(log.find("OK history PostgreSQL works again"), std::string::npos) << log;
  // Every row of the 30 cycles, once, the same as the local file.
  EXPECT_EQ(Query("SELECT count(*) FROM history_readings"), std::to_string(30 * kStations * 4));
  EXPECT_EQ(Query("SELECT count(DISTINCT cycle_at) FROM history_readings"), "30");
  const HistoryStatus status =
      LocalHistory(fixture.Host(R"(e:\log\history.sqlite)"), "history", true).Status();
  EXPECT_EQ(status.rows, 30 * kStations * 4);
  EXPECT_EQ(status.unsent, 0);
  std::string local;
  LocalHistory(fixture.Host(R"(e:\log\history.sqlite)"), "history", true)
      .Query({kKindBooster, "BP4", "P1Val", {}, {}}, 0,
             [&](const HistoryRow& row) { local += row.text + ";"; });
  EXPECT_EQ(Query("SELECT string_agg(value_text, ';' ORDER BY reported_at) || ';' FROM "
                  "history_readings WHERE name = 'BP4' AND field = 'P1Val'"),
            local);
  // A generous bound: a cycle without its server waits at most about the timeout.
  EXPECT_LT(slowest, 3.0 + 10.0);
}

// Someone drops a table (or two) while the hub runs: the next send makes them again, as at the
// first connection, and every row sent after the drop arrives once; the five-minute figures are
// made again from the readings there.
TEST_F(PostgresHistoryTest, ATableDroppedBetweenSendsIsMadeAgain) {
  struct Drop {
    std::string database, drop, readings;
  };
  const std::vector<Drop> drops = {
      {"dropped_readings", "DROP TABLE history_readings", "36 36 2020-12-07 10:02:05"},
      {"dropped_both", "DROP TABLE history_readings, history_schema", "36 36 2020-12-07 10:02:05"},
      {"dropped_five_minutes", "DROP TABLE history_five_minutes", "48 48 2020-12-07 10:01:05"},
  };
  for (const auto& [database, drop, readings] : drops) {
    SCOPED_TRACE(drop);
    settings_.postgres = server_->MakeDatabase(database);
    test::SiteFixture fixture;
    MakeBoosters(fixture, 3);
    History history(fixture.site(), settings_);
    Cycle(fixture, history, 1, 3);
    ASSERT_EQ(Query("SELECT count(*) FROM history_readings"), "12");
    Query(drop);
    for (int n = 2; n <= 4; ++n) Cycle(fixture, history, n, 3);
    EXPECT_EQ(history.Counters().rowsUnsent, 0);
    EXPECT_EQ(fixture.log().Text().find("ERROR"), std::string::npos) << fixture.log().Text();
    EXPECT_EQ(Query("SELECT count(*) || ' ' || count(DISTINCT (name, field, reported_at)) || ' ' ||"
                    " min(cycle_at) FROM history_readings"),
              readings);
    EXPECT_EQ(Query("SELECT string_agg(version::text, ',' ORDER BY version) FROM history_schema"),
              "1,2,3");
    EXPECT_EQ(FiveMinutesAstray(), "0 of 2");
  }
}

TEST_F(PostgresHistoryTest, AServerThatDoesNotAnswerHoldsACycleOnlyUntilTheTimeout) {
  // A socket that takes connections and never says a word.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  settings_.postgres = "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                       " user=hub password=secret dbname=scada";
  settings_.timeout = std::chrono::milliseconds(500);

  test::SiteFixture fixture;
  MakeBoosters(fixture, 2);
  History history(fixture.site(), settings_);
  for (int n = 1; n <= 2; ++n) {
    EXPECT_LT(Cycle(fixture, history, n, 2), 0.5 + 10.0) << "cycle " << n;
  }
  ::close(listener);
  EXPECT_EQ(history.Counters().rowsUnsent, 16);
  const std::string log = fixture.log().Text();
  EXPECT_NE(log.find("no answer in time"), std::string::npos) << log;
  EXPECT_NE(log.find("host=127.0.0.1"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST_F(PostgresHistoryTest, HubsOfTwoSitesShareOneDatabase) {
  test::SiteFixture north;
  test::SiteFixture south;
  MakeBoosters(north, 2);
  MakeBoosters(south, 3);
  HistorySettings southSettings = settings_;
  southSettings.site = "south";
  History northHistory(north.site(), settings_);
  History southHistory(south.site(), southSettings);
  for (int n = 1; n <= 2; ++n) {
    Cycle(north, northHistory, n, 2);
    Cycle(south, southHistory, n, 3);
  }
  EXPECT_EQ(Query("SELECT count(*) FROM history_readings WHERE site = 'north'"), "16");
  EXPECT_EQ(Query("SELECT count(*) FROM history_readings WHERE site = 'south'"), "24");
  EXPECT_EQ(Query("SELECT count(*) FROM history_readings WHERE site = 'north' AND name = 'BP3'"),
            "0");
  EXPECT_EQ(FiveMinutesAstray(), "0 of 4");
}

TEST_F(PostgresHistoryTest, TheGrafanaDashboardsQueriesRunOnTheTable) {
  test::SiteFixture fixture;
  MakeBoosters(fixture, 1);
  History history(fixture.site(), settings_);
  Cycle(fixture, history, 1, 1);  // the tables are there
  const test::CommandOutput queries = test::RunCommand(
      std::string("python3 '") + GRD_HUB_SOURCE_DIR + "/tests/grafana/check_dashboard.py' '" +
      GRD_HUB_SOURCE_DIR + "' --print-queries");
  ASSERT_EQ(queries.status, 0);
  int count = 0;
  for (size_t at = 0, end; (end = queries.out.find('\0', at)) != std::string::npos; at = end + 1) {
    const std::string sql = queries.out.substr(at, end - at);
    EXPECT_NO_THROW(Query("EXPLAIN " + sql)) << sql;
    ++count;
  }
  EXPECT_GE(count, 3);
}

TEST_F(PostgresHistoryTest, TheStatusCommandSaysWhatWaitsAndWhetherTheServerAnswers) {
  test::SiteFixture fixture;
  MakeBoosters(fixture, 2);
  {
    History history(fixture.site(), settings_);
    Cycle(fixture, history, 1, 2);
  }
  const std::filesystem::path siteFile = fixture.root() / "grd-hub.toml";
  std::string text = "work_dir = 'e:\\log'\n[drives]\n";
  for (const auto& [letter, folder] : fixture.paths().drives()) {
    text += std::string(1, letter) + " = '" + folder.string() + "'\n";
  }
  text += "[history]\nsite = 'north'\npostgres = '" + settings_.postgres + "'\ntimeout = 3\n";
  test::WriteFile(siteFile, text);
  const std::string command =
      std::string("'") + GRD_HUB_BINARY + "' history status --config '" + siteFile.string() + "'";
  test::CommandOutput status = test::RunCommand(command);
  EXPECT_EQ(status.status, 0) << status.out;
  EXPECT_NE(status.out.find("rows kept:    8\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("unsent rows:  0\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("reachable, "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("; 8 rows of site north"), std::string::npos) << status.out;

  server_->Stop();
  {
    History history(fixture.site(), settings_);
    AlarmStore alarms(fixture.Host(R"(e:\log\history.sqlite)"), false);
    AlarmEvent raised;
    raised.id = "station_late/booster/BP1";
    raised.at = {2020, 12, 7, 10, 2, 5};
    alarms.Save({}, [] { return std::vector<StoredAlarm>{}; }, {raised, raised});
    Cycle(fixture, history, 2, 2);
  }
  status = test::RunCommand(command);
  EXPECT_NE(status.out.find("unsent alarm events: 2\n"), std::string::npos) << status.out;
  EXPECT_EQ(status.status, 1) << status.out;
  EXPECT_NE(status.out.find("unsent rows:  8\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("oldest unsent: booster BP1 Lev1Val reported 2020-12-07 10:01:30"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("server:       unreachable, "), std::string::npos) << status.out;
}

TEST(PostgresConnectionText, LeavesThePasswordOut) {
  EXPECT_EQ(ConnectionForMessages("postgresql://hub:secret@db.example:5433/scada"),
            "user=hub dbname=scada host=db.example port=5433");
  EXPECT_EQ(ConnectionForMessages("host=db password=secret dbname=scada"), "dbname=scada host=db");
  EXPECT_EQ(ConnectionForMessages("host='unclosed"), "(a connection string libpq cannot read)");
}

}  // namespace
}  // namespace grd
