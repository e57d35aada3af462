// The server's history at the size of ten hubs: --rows readings (10 M) made by SQL on a
// PostgreSQL server of the benchmark's own (initdb in a temporary folder, listening on a unix
// socket there, run as "postgres" when started as root, stopped at the end), first in the tables
// of the previous version, then brought up to this one by the hub's own step. Before and after
// the step: the shipped dashboard's queries (docs/grafana/dashboards/grd-hub.json, with Grafana's
// macros and variables filled in as it sends them) and a few more, each the median of --runs
// EXPLAIN ANALYZE execution times and the way the plan reaches the rows; and the cost of the
// hub's sends (a minute of each hub's rows; a catch-up batch after an outage).
//
// The rows: ten sites of 27 to 45 stations (boosters, ALB boosters, plants: four values every
// five minutes), 16 to 25 loggers (three values every quarter hour) and 4 to 7 plant feeds (a
// flow every two minutes), each at a second of its own, an hour in 97 without reports, one value
// in 100 "no data"; about 606,000 rows a day, in time order as the hubs send them, so 10 M rows
// are about 16 days. The server runs with its defaults but fsync (off).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "history/postgres_history.h"
#include "platform/date_time.h"
#include "tests/history/private_postgres.h"

namespace {

using Steady = std::chrono::steady_clock;
using grd::DateTime;
using grd::PostgresHistory;

// The newest rows end here; the windows asked for end here too.
const DateTime kEnd{2026, 3, 10, 0, 0, 0};
constexpr int kRowsPerDay = 606000;  // what the things below report in a day, about

// The things of the ten sites, made on the server; "every" in minutes, "phase" the minute of it
// at which the thing reports, "second" the second.
constexpr char kThings[] = R"(
DROP TABLE IF EXISTS bench_things;
CREATE TABLE bench_things AS
WITH hubs AS (SELECT h, 'site' || lpad(h::text, 2, '0') AS site FROM generate_series(1, 10) h),
kinds(kind, prefix, count_base, count_step, fields, every) AS (VALUES
  ('booster', 'BP', 20, 2, ARRAY['P1Val','P2Val','Lev1Val','Lev2Val'], 5),
  ('ALB booster', 'AL', 5, 1, ARRAY['P1Val','P2Val','Lev1Val','Lev2Val'], 5),
  ('plant', 'IPA', 4, 0, ARRAY['P1Val','P2Val','Lev1Val','Lev2Val'], 5),
  ('logger', 'LG', 15, 1, ARRAY['Press','Flow','Batt'], 15),
  ('plant feed', 'IPA', 4, 0, ARRAY['Flow'], 2))
SELECT hubs.site, k.kind, k.prefix || lpad(i::text, 4, '0') AS name, k.fields, k.every,
       abs(hashtext(hubs.site || k.kind || i)) % k.every AS phase,
       abs(hashtext(k.kind || i || hubs.site)) % 60 AS second
FROM hubs CROSS JOIN kinds k
CROSS JOIN LATERAL generate_series(1, k.count_base + k.count_step * hubs.h) i)";

// The rows of [from, to): every minute, the things whose minute it is.
std::string RowsBetween(const DateTime& from, const DateTime& to) {
  return "INSERT INTO history_readings (site, kind, name, field, reported_at, value_text,"
         " value_number, cycle_at)"
         " SELECT site, kind, name, field, at,"
         " CASE WHEN h % 100 = 0 THEN 'no data' ELSE to_char(1 + (h % 400) / 100.0, 'FM990.0') END,"
         " CASE WHEN h % 100 = 0 THEN NULL ELSE round(1 + (h % 400) / 100.0, 1)::float8 END, cycle"
         " FROM (SELECT t.site, t.kind, t.name, f.field, m + make_interval(secs => t.second) AS at,"
         " m + interval '1 minute 5 seconds' AS cycle, abs(hashtext(t.name || f.field || m::text))"
         " AS h FROM generate_series('" +
         from.ToIsoText() + "'::timestamp, '" + to.ToIsoText() +
         "'::timestamp - interval '1 minute', interval '1 minute') AS m"
         " JOIN bench_things t ON (extract(epoch FROM m)::bigint / 60) % t.every = t.phase"
         " CROSS JOIN LATERAL unnest(t.fields) AS f(field)"
         " WHERE (abs(hashtext(t.name || t.site)) + extract(epoch FROM m)::bigint / 3600) % 97 <> 0"
         ") r ORDER BY at, site";
}

struct Thing {
  std::string site, kind, name;
  std::vector<std::string> fields;
  int every = 1, phase = 0, second = 0;
};

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) parts.push_back(part);
  return parts;
}

// The CPU time a process of the server has had, in ms; nothing when the server runs on another
// machine.
std::optional<double> ServerCpuMs(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/schedstat");
  double ns = 0;
  if (!(in >> ns)) return std::nullopt;
  return ns / 1e6;
}

class Bench {
 public:
  explicit Bench(std::string connection) {
    settings_.site = "bench";
    settings_.postgres = std::move(connection);
    settings_.timeout = std::chrono::hours(1);
  }

  std::string Query(const std::string& sql) {
    if (!client_) client_ = std::make_unique<PostgresHistory>(settings_);
    return client_->QueryValue(sql, Steady::now() + std::chrono::hours(1), false);
  }

  // The tables of the version before this one, as a hub of that version made them.
  void MakePreviousTables() {
    Query(
        "DROP TABLE IF EXISTS history_readings, alarm_journal, history_schema;"
        " CREATE TABLE history_schema (version integer PRIMARY KEY,"
        " applied_at timestamptz NOT NULL DEFAULT now())");
    for (const auto& [version, step] : grd::PostgresMigrations()) {
      if (version >= grd::kPostgresSchemaVersion) break;
      Query(step + "; INSERT INTO history_schema (version) VALUES (" + std::to_string(version) +
            ")");
    }
  }

  void Load(int64_t rows) {
    Query(kThings);
    const int64_t minutes = rows * 1440 / kRowsPerDay;
    const DateTime start = kEnd.AddSeconds(-60 * minutes);
    std::printf("loading %lld rows from %s to %s, a day a statement\n",
                static_cast<long long>(rows), start.ToIsoText().c_str(), kEnd.ToIsoText().c_str());
    const auto began = Steady::now();
    for (DateTime from = start; from < kEnd;) {
      const DateTime to = std::min(from.AddSeconds(86400), kEnd);
      Query(RowsBetween(from, to));
      from = to;
      std::printf(".");
      std::fflush(stdout);
    }
    std::printf(" %.0f s\n", std::chrono::duration<double>(Steady::now() - began).count());
  }

  void Vacuum() {
    const auto began = Steady::now();
    Query(Query("SELECT to_regclass('history_five_minutes') IS NULL") == "t"
              ? "VACUUM ANALYZE history_readings"
              : "VACUUM ANALYZE history_readings, history_five_minutes");
    std::printf("VACUUM ANALYZE (as the server's autovacuum does after such growth): %.1f s\n",
                std::chrono::duration<double>(Steady::now() - began).count());
  }

  void PrintSizes() {
    std::printf("%s\n",
                Query("SELECT 'rows ' || (SELECT count(*) FROM history_readings) || ', table ' ||"
                      " pg_size_pretty(pg_table_size('history_readings')) || ', ' ||"
                      " string_agg(i.indexrelid::regclass || ' ' ||"
                      " pg_size_pretty(pg_relation_size(i.indexrelid)), ', ' ORDER BY 1)"
                      " FROM pg_index i WHERE i.indrelid = 'history_readings'::regclass")
                    .c_str());
  }

  std::vector<Thing> Things() {
    std::vector<Thing> things;
    const std::string text = Query(
        "SELECT string_agg(concat_ws('|', site, kind, name, array_to_string(fields, ','), every,"
        " phase, second), E'\\n' ORDER BY site, kind, name) FROM bench_things");
    for (const std::string& line : Split(text, '\n')) {
      const std::vector<std::string> parts = Split(line, '|');
      if (parts.size() != 7) continue;
      things.push_back({parts[0], parts[1], parts[2], Split(parts[3], ','), std::stoi(parts[4]),
                        std::stoi(parts[5]), std::stoi(parts[6])});
    }
    return things;
  }

  // After a failure, which drops the connection.
  void Reconnected() { backend_.clear(); }

  // The CPU time of the server's process of this connection.
  std::optional<double> ServerCpuMs() {
    if (backend_.empty()) backend_ = Query("SELECT pg_backend_pid()");
    return ::ServerCpuMs(backend_);
  }

  const grd::HistorySettings& settings() const { return settings_; }

 private:
  grd::HistorySettings settings_;
  std::unique_ptr<PostgresHistory> client_;
  std::string backend_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The scans of a plan, "Index Only Scan history_readings_by_field_time", outermost first.
void CollectScans(const nlohmann::json& plan, std::vector<std::string>& scans) {
  const std::string type = plan.value("Node Type", "");
  if (type.find("Scan") != std::string::npos && type != "CTE Scan" && type != "WorkTable Scan" &&
      type != "Values Scan" && type != "Function Scan") {
    std::string scan = type;
    if (plan.contains("Index Name")) scan += " " + plan["Index Name"].get<std::string>();
    if (std::find(scans.begin(), scans.end(), scan) == scans.end()) scans.push_back(scan);
  }
  if (plan.contains("Plans")) {
    for (const nlohmann::json& child : plan["Plans"]) CollectScans(child, scans);
  }
}

struct Timing {
  double median = 0, min = 0, max = 0;  // EXPLAIN ANALYZE's execution time
  std::optional<double> cpu;            // the server's CPU time, one process, median
  int64_t rows = 0;
  std::string scans;
};

// The execution time as EXPLAIN ANALYZE gives it (without timing each node, which costs a clock
// reading per row), after a run that warms the caches and shows the plan; then the CPU time of
// the query run as the dashboard runs it with no parallel workers, which is what it costs on an
// idle core however busy the machine is.
Timing Explain(Bench& bench, const std::string& sql, int runs) {
  Timing timing;
  std::vector<double> times;
  for (int run = -1; run < runs; ++run) {
    const nlohmann::json result = nlohmann::json::parse(
        bench.Query(std::string("EXPLAIN (ANALYZE, ") + (run < 0 ? "" : "TIMING OFF, ") +
                    "FORMAT JSON) " + sql))[0];
    if (run < 0) {
      std::vector<std::string> scans;
      CollectScans(result["Plan"], scans);
      for (const std::string& scan : scans) {
        timing.scans += (timing.scans.empty() ? "" : ", ") + scan;
      }
      timing.rows = result["Plan"].value("Actual Rows", int64_t{0});
      continue;
    }
    times.push_back(result["Execution Time"].get<double>());
  }
  timing.median = Median(times);
  timing.min = *std::min_element(times.begin(), times.end());
  timing.max = *std::max_element(times.begin(), times.end());
  bench.Query("SET max_parallel_workers_per_gather = 0");
  std::vector<double> cpu;
  for (int run = 0; run < runs; ++run) {
    const std::optional<double> before = bench.ServerCpuMs();
    bench.Query(sql);
    const std::optional<double> after = bench.ServerCpuMs();
    if (!before || !after) break;
    cpu.push_back(*after - *before);
  }
  bench.Query("RESET max_parallel_workers_per_gather");
  if (!cpu.empty()) timing.cpu = Median(cpu);
  return timing;
}

// A query as Grafana sends it: the time filter over [from, to), one value of each variable.
std::string Expand(std::string sql, const DateTime& from, const DateTime& to) {
  sql = std::regex_replace(sql, std::regex(R"(\$__timeFilter\(([a-z_]+)\))"),
                           "$1 BETWEEN '" + from.ToIsoText() + "' AND '" + to.ToIsoText() + "'");
  const std::vector<std::pair<std::string, std::string>> variables = {
      {"'$site'", "'site03'"},
      {"($booster)", "('BP0007')"},
      {"($logger)", "('LG0003')"},
      {"'$field'", "'P1Val'"},
      {"($kind)", "('booster', 'ALB booster')"}};
  for (const auto& [name, value] : variables) {
    for (size_t at; (at = sql.find(name)) != std::string::npos;)
      sql.replace(at, name.size(), value);
  }
  return sql;
}

struct Case {
  std::string label;
  std::string sql;
};

// The dashboard's queries: each panel over the last day, the cross-site panel also over a week
// and ten minutes, and the variables.
std::vector<Case> DashboardCases(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  const nlohmann::json dashboard = nlohmann::json::parse(in);
  std::vector<Case> cases;
  const DateTime day = kEnd.AddSeconds(-86400);
  for (const nlohmann::json& panel : dashboard["panels"]) {
    for (const nlohmann::json& target : panel.value("targets", nlohmann::json::array())) {
      const std::string sql = target["rawSql"];
      const std::string label = "panel '" + panel["title"].get<std::string>() + "' " +
                                target.value("refId", std::string());
      cases.push_back({label + ", a day", Expand(sql, day, kEnd)});
      if (sql.find("'$site'") == std::string::npos) {
        cases.push_back({label + ", a week", Expand(sql, kEnd.AddSeconds(-7 * 86400), kEnd)});
        cases.push_back({label + ", 10 minutes", Expand(sql, kEnd.AddSeconds(-600), kEnd)});
      }
    }
  }
  for (const nlohmann::json& variable : dashboard["templating"]["list"]) {
    if (variable.value("type", "") != "query") continue;
    cases.push_back(
        {"variable " + variable["name"].get<std::string>(), Expand(variable["query"], day, kEnd)});
  }
  return cases;
}

// Queries beside the dashboard's: the variables as the dashboard asked before; one field across
// all sites in five-minute averages from the readings themselves (what the dashboard's panel
// would ask without the five-minute table, and what Grafana's own $__timeGroup makes of it); one
// station without its site.
std::vector<Case> OtherCases() {
  auto window = [](int64_t seconds) {
    return "reported_at BETWEEN '" + kEnd.AddSeconds(-seconds).ToIsoText() + "' AND '" +
           kEnd.ToIsoText() + "'";
  };
  auto acrossSites = [](const std::string& bucket, const std::string& where) {
    return "SELECT " + bucket +
           " AS \"time\", site AS metric, avg(value_number) AS value FROM history_readings WHERE " +
           where + " AND field = 'P1Val' AND value_number IS NOT NULL GROUP BY 1, 2 ORDER BY 1";
  };
  const std::string dateBin = "date_bin('5 minutes', reported_at, TIMESTAMP '2000-01-01')";
  return {
      {"variable site, as asked before",
       "SELECT DISTINCT site FROM history_readings ORDER BY site"},
      {"variable booster, as asked before",
       "SELECT DISTINCT name FROM history_readings WHERE site = 'site03' AND kind IN"
       " ('booster', 'ALB booster') ORDER BY name"},
      {"readings across sites, P1Val, a day", acrossSites(dateBin, window(86400))},
      {"readings across sites, P1Val, a week", acrossSites(dateBin, window(7 * 86400))},
      {"readings across sites, P1Val, 10 minutes", acrossSites(dateBin, window(600))},
      {"readings across sites, P1Val, a day, $__timeGroup",
       acrossSites("floor(extract(epoch FROM reported_at) / 300) * 300", window(86400))},
      {"one station's day, all fields, no site",
       "SELECT reported_at, field, value_text FROM history_readings WHERE kind = 'booster' AND"
       " name = 'BP0007' AND " +
           window(86400) + " ORDER BY reported_at"},
  };
}

// The hubs' sends: `minutes` minutes of each site's rows, one send a site a minute, each through
// a connection of that site's hub; then `batches` sends of 7,000 rows (a hub catching up).
struct Sends {
  double minuteMs = 0, minuteRowUs = 0, batchMs = 0, batchRowUs = 0;
  double minuteCpuMs = 0, batchCpuMs = 0;  // the server's, medians; 0 when it is not here
};

Sends TimeSends(Bench& bench, const std::vector<Thing>& things, DateTime from, int minutes,
                int batches) {
  std::map<std::string, std::unique_ptr<PostgresHistory>> hubs;
  std::map<std::string, std::string> pids;
  std::map<std::string, std::vector<grd::HistoryRow>> rows;
  std::vector<double> sendMs;
  std::vector<double> sendCpuMs;
  size_t sent = 0;
  double total = 0;
  auto rowsOfMinute = [&](const DateTime& minute, int index) {
    for (const Thing& thing : things) {
      if (index % thing.every != thing.phase) continue;
      const DateTime at = minute.AddSeconds(thing.second);
      for (const std::string& field : thing.fields) {
        const double value = 1 + static_cast<double>((index * 37 + thing.second) % 400) / 100;
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", value);
        rows[thing.site].push_back(
            {thing.site, thing.kind, thing.name, field, at, text, value, minute.AddSeconds(65)});
      }
    }
  };
  for (int m = 0; m < minutes; ++m) {
    const DateTime minute = from.AddSeconds(60LL * m);
    rows.clear();
    rowsOfMinute(minute, m);
    for (auto& [site, siteRows] : rows) {
      auto& hub = hubs[site];
      if (!hub) {
        grd::HistorySettings settings = bench.settings();
        settings.site = site;
        hub = std::make_unique<PostgresHistory>(settings);
        hub->Open(Steady::now() + std::chrono::minutes(1));
        pids[site] =
            hub->QueryValue("SELECT pg_backend_pid()", Steady::now() + std::chrono::minutes(1));
      }
      const double cpu = ServerCpuMs(pids[site]).value_or(0);
      const auto began = Steady::now();
      hub->Send(siteRows, Steady::now() + std::chrono::minutes(1));
      const double ms = std::chrono::duration<double, std::milli>(Steady::now() - began).count();
      sendCpuMs.push_back(ServerCpuMs(pids[site]).value_or(0) - cpu);
      sendMs.push_back(ms);
      total += ms;
      sent += siteRows.size();
    }
  }
  std::printf(
      "  a minute's send of one hub (%zu sends, %.0f rows each): median %.2f ms, max %.2f;"
      " %.1f us a row; the server's cpu %.2f ms a send\n",
      sendMs.size(), static_cast<double>(sent) / static_cast<double>(sendMs.size()), Median(sendMs),
      *std::max_element(sendMs.begin(), sendMs.end()), total * 1000 / static_cast<double>(sent),
      Median(sendCpuMs));
  // Catch-up: the rows of many minutes of one site, 7,000 a send.
  PostgresHistory& hub = *hubs.begin()->second;
  const std::string site = hubs.begin()->first;
  std::vector<double> batchMs;
  std::vector<double> batchCpuMs;
  std::vector<grd::HistoryRow> batch;
  int m = minutes;
  for (int b = 0; b < batches; ++b) {
    batch.clear();
    while (batch.size() < 7000) {
      rows.clear();
      rowsOfMinute(from.AddSeconds(60LL * m), m);
      ++m;
      for (grd::HistoryRow& row : rows[site]) batch.push_back(std::move(row));
    }
    const double cpu = ServerCpuMs(pids[site]).value_or(0);
    const auto began = Steady::now();
    hub.Send(batch, Steady::now() + std::chrono::minutes(1));
    batchMs.push_back(std::chrono::duration<double, std::milli>(Steady::now() - began).count());
    batchCpuMs.push_back(ServerCpuMs(pids[site]).value_or(0) - cpu);
  }
  std::printf(
      "  a catch-up send of %zu rows (%d sends): median %.1f ms, %.1f us a row; the server's cpu"
      " %.1f ms a send\n",
      batch.size(), batches, Median(batchMs),
      Median(batchMs) * 1000 / static_cast<double>(batch.size()), Median(batchCpuMs));
  return {Median(sendMs),    total * 1000 / static_cast<double>(sent),
          Median(batchMs),   Median(batchMs) * 1000 / static_cast<double>(batch.size()),
          Median(sendCpuMs), Median(batchCpuMs)};
}

void RunCases(Bench& bench, const std::vector<Case>& cases, int runs,
              std::map<std::string, Timing>& into) {
  for (const Case& c : cases) {
    Timing timing;
    try {
      timing = Explain(bench, c.sql, runs);
    } catch (const grd::PostgresError& e) {
      bench.Reconnected();
      std::printf("  %s\n    fails: %s\n", c.label.c_str(), e.what());
      continue;
    }
    into[c.label] = timing;
    std::printf("  %s\n    %.2f ms (min %.2f, max %.2f), cpu %s ms; %lld rows; %s\n",
                c.label.c_str(), timing.median, timing.min, timing.max,
                timing.cpu ? std::to_string(*timing.cpu).c_str() : "-",
                static_cast<long long>(timing.rows), timing.scans.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Times the dashboards' queries and the hubs' sends on a PostgreSQL history of "
      "ten hubs, before and after the tables are brought up to this version"};
  int64_t rows = 10'000'000;
  app.add_option("--rows", rows, "rows in the table before the sends")
      ->check(CLI::Range(int64_t{100'000}, int64_t{1'000'000'000}));
  int runs = 7;
  app.add_option("--runs", runs, "runs of each query (after one to warm the caches)")
      ->check(CLI::PositiveNumber);
  std::string dashboard = std::string(GRD_HUB_SOURCE_DIR) + "/docs/grafana/dashboards/grd-hub.json";
  app.add_option("--dashboard", dashboard, "the dashboard whose queries are timed");
  std::string postgres;
  app.add_option("--postgres", postgres,
                 "a database of a server of your own instead (its history tables are dropped)");
  bool reuse = false;
  app.add_flag("--reuse", reuse,
               "with --postgres: keep the rows a run before loaded there and put the tables "
               "back to the previous version");
  CLI11_PARSE(app, argc, argv);
  try {
    std::unique_ptr<grd::test::PrivatePostgres> server;
    if (postgres.empty()) {
      const std::optional<std::filesystem::path> binaries =
          grd::test::PrivatePostgres::FindBinaries();
      if (!binaries) {
        std::fprintf(stderr, "%s\n", grd::test::PrivatePostgres::kInstallHint);
        return 1;
      }
      server = std::make_unique<grd::test::PrivatePostgres>(*binaries);
      if (!server->Start()) {
        std::fprintf(stderr, "%s\n", server->error().c_str());
        return 1;
      }
      postgres = server->Connection();
    }
    Bench bench(postgres);
    std::printf("%s\n", bench.Query("SELECT version()").c_str());
    const std::vector<Case> dashboardCases = DashboardCases(dashboard);
    const std::vector<Case> otherCases = OtherCases();
    const bool kept = reuse && bench.Query(
                                   "SELECT to_regclass('bench_things') IS NOT NULL AND"
                                   " to_regclass('history_readings') IS NOT NULL") == "t";
    if (kept) {
      // The sends of the run before go, and the step's index and settings.
      bench.Query("DELETE FROM history_readings WHERE reported_at >= '" + kEnd.ToIsoText() +
                  "'; DROP TRIGGER IF EXISTS history_readings_five_minutes ON history_readings;"
                  " DROP FUNCTION IF EXISTS history_five_minutes_add();"
                  " DROP TABLE IF EXISTS history_five_minutes;"
                  " DROP INDEX IF EXISTS history_readings_by_field_time;"
                  " ALTER TABLE history_readings RESET (autovacuum_vacuum_insert_threshold,"
                  " autovacuum_vacuum_insert_scale_factor);"
                  " DELETE FROM history_schema WHERE version >= " +
                  std::to_string(grd::kPostgresSchemaVersion));
      std::printf("the rows of a run before, the tables put back to version %d\n",
                  grd::kPostgresSchemaVersion - 1);
    } else {
      bench.MakePreviousTables();
      bench.Load(rows);
    }
    const std::vector<Thing> things = bench.Things();
    std::map<std::string, Timing> before;
    std::map<std::string, Timing> after;

    bench.Vacuum();
    std::printf("\nversion %s of the tables\n",
                bench.Query("SELECT max(version) FROM history_schema").c_str());
    bench.PrintSizes();
    RunCases(bench, dashboardCases, runs, before);
    RunCases(bench, otherCases, runs, before);
    // The hubs' sends into these tables: a version row of this version and an empty five-minute
    // table (without its trigger) keep the hubs from taking the step yet.
    const std::string thisVersion = std::to_string(grd::kPostgresSchemaVersion);
    bench.Query("INSERT INTO history_schema (version) VALUES (" + thisVersion +
                "); CREATE TABLE history_five_minutes (field text)");
    const Sends sendsBefore = TimeSends(bench, things, kEnd, 30, 10);
    bench.Query("DELETE FROM history_schema WHERE version = " + thisVersion +
                "; DROP TABLE history_five_minutes");

    double stepSeconds = 0;
    {
      PostgresHistory hub(bench.settings());
      const auto began = Steady::now();
      hub.Open(Steady::now() + std::chrono::seconds(5));  // a hub's own deadline
      stepSeconds = std::chrono::duration<double>(Steady::now() - began).count();
      std::printf("\nthe hub's step to version %s: %.1f s\n",
                  bench.Query("SELECT max(version) FROM history_schema").c_str(),
                  std::chrono::duration<double>(Steady::now() - began).count());
    }
    bench.Vacuum();
    bench.PrintSizes();
    RunCases(bench, dashboardCases, runs, after);
    RunCases(bench, otherCases, runs, after);
    const Sends sendsAfter = TimeSends(bench, things, kEnd.AddSeconds(86400), 30, 10);

    auto cpu = [](const Timing& timing) { return timing.cpu ? *timing.cpu : -1.0; };
    // A query that failed (its table not there yet) shows as 0.
    std::printf("\n%-66s %10s %10s %10s %10s\n",
                "median ms (cpu: the server's, no parallel workers)", "before", "cpu", "after",
                "cpu");
    for (const std::vector<Case>* cases : {&dashboardCases, &otherCases}) {
      for (const Case& c : *cases) {
        std::printf("%-66s %10.2f %10.2f %10.2f %10.2f\n", c.label.c_str(), before[c.label].median,
                    cpu(before[c.label]), after[c.label].median, cpu(after[c.label]));
      }
    }
    std::printf("%-66s %10.2f %10s %10.2f\n", "a minute's send of one hub, ms",
                sendsBefore.minuteMs, "", sendsAfter.minuteMs);
    std::printf("%-66s %10.1f %10.2f %10.1f %10.2f\n", "  us a row; the server's cpu a send",
                sendsBefore.minuteRowUs, sendsBefore.minuteCpuMs, sendsAfter.minuteRowUs,
                sendsAfter.minuteCpuMs);
    std::printf("%-66s %10.1f %10s %10.1f\n", "a catch-up send of 7,000 rows, ms",
                sendsBefore.batchMs, "", sendsAfter.batchMs);
    std::printf("%-66s %10.1f %10.1f %10.1f %10.1f\n", "  us a row; the server's cpu a send",
                sendsBefore.batchRowUs, sendsBefore.batchCpuMs, sendsAfter.batchRowUs,
                sendsAfter.batchCpuMs);
    std::printf("the step to this version: %.1f s\n", stepSeconds);
    if (server) server->Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_postgres_queries: %s\n", e.what());
    return 1;
  }
  return 0;
}
