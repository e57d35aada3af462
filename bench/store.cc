// The list databases at a hundred times the utility's size: a walk that updates every station
// record, and the newest sample of a large logger database.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "stations/database.h"
#include "stations/schema.h"

namespace {
namespace fs = std::filesystem;

constexpr int kBoosters = 3000;   // about 30 at the utility
constexpr int kSamples = 105120;  // a year of five-minute samples in one logger database

// The folder is made once, on the first call, and every later call returns the same path, so both
// databases share it and main can remove it at the end; if mkdtemp fails, the first call throws.
fs::path BenchFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "grd-hub-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return fs::path(pattern);
  }();
  return folder;
}

// Runs a whole SQL script through sqlite3_exec and throws its error text ("?" when SQLite gives
// none), closing the connection on both paths.
void Execute(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "?";
    sqlite3_free(error);
    sqlite3_close(db);
    throw std::runtime_error(message);
  }
  sqlite3_close(db);
}

fs::path MakeBoosterList() {
  const fs::path file = BenchFolder() / "BPLIST.mdb";
  // Google Benchmark calls a benchmark function more than once, so the list is built and filled
  // only on the first call.
  if (fs::exists(file)) return file;
  grd::CreateTables(file, {"Booster"});
  // The recursive query counts i from 1 to kBoosters, giving 3000 rows named bp1 to bp3000.
  Execute(file, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(kBoosters) +
                    ") INSERT INTO Booster (File, Lokasi, PosX, PosY, P1Line, P1LStart, P1Long) "
                    "SELECT 'bp' || i, 'Booster ' || i, i % 1200, i % 2700, 2, 4, 5 FROM n;");
  return file;
}

fs::path MakeLoggerDatabase() {
  const fs::path file = BenchFolder() / "KALBA01D.mdb";
  if (fs::exists(file)) return file;
  grd::CreateTables(file, {"Log"});
  // Here i runs from 0 to kSamples - 1, so the 105120 rows lie 300 seconds apart and the last is
  // 31,535,700 seconds after the first.
  Execute(file, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(kSamples - 1) +
                    ") INSERT INTO Log (Time, A1, A2, A3, A4, Bat) SELECT "
                    "datetime('2025-01-01 00:00:00', '+' || (i * 300) || ' seconds'), "
                    "i % 50, 2.5, 0, 0, 36 FROM n;");
  return file;
}

// One minute's station extraction touches every record: the time and four values.
void BM_UpdateEveryBooster(benchmark::State& state) {
  const fs::path file = MakeBoosterList();
  int round = 0;
  for (auto _ : state) {
    grd::Database database(file, "e:\\log\\BPLIST.mdb");
    grd::Recordset records = database.OpenRecordset("SELECT * FROM Booster");
    const std::string value = " " + std::to_string(1000 + round++ % 9000);
    for (records.MoveFirst(); !records.eof(); records.MoveNext()) {
      records.Set("Time", grd::DateTime{2026, 12, 12, 10, 0, round % 60});
      records.Set("P1Val", value);
      records.Set("P2Val", value);
      records.Set("Lev1Val", value);
      records.Set("Lev2Val", "no data");
    }
    records.Close();
  }
  // Reports records per second: each iteration updates all kBoosters rows.
  state.SetItemsProcessed(state.iterations() * kBoosters);
}
BENCHMARK(BM_UpdateEveryBooster)->Unit(benchmark::kMillisecond);

// The harvest reads the newest sample of every database logger.
void BM_NewestLogSample(benchmark::State& state) {
  const fs::path file = MakeLoggerDatabase();
  for (auto _ : state) {
    grd::Database database(file, "e:\\log\\logger\\KALBA01D.mdb");
    // The newest sample is reached by ordering every row by time and moving to the last one.
    grd::Recordset records = database.OpenRecordset("SELECT * FROM Log ORDER BY TIME");
    records.MoveLast();
    benchmark::DoNotOptimize(records.Get("A2"));
    records.Close();
  }
}
BENCHMARK(BM_NewestLogSample)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code keeps a failed removal from throwing at exit.
  fs::remove_all(BenchFolder(), ec);
  return 0;
}
