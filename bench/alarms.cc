// The alarms' evaluation after a minute cycle at scale: every record of a 100x site observed,
// nothing changing (the usual minute), and a flood (a share of the stations going silent at once,
// then reporting again). Google Benchmark; the history file lives in a temporary folder.
#include "alarms/alarms.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const grd::DateTime kNow{2024, 3, 1, 10, 0, 5};

struct Site {
  std::filesystem::path dir;
  grd::AlarmInputs inputs;

  explicit Site(int records) {
    char pattern[] = "/tmp/grd-bench-alarms-XXXXXX";
    dir = mkdtemp(pattern);
    inputs.now = kNow;
    inputs.listsRead.fill(true);
    const grd::DateTime recent = kNow.AddSeconds(-120);
    for (int i = 0; i < records; ++i) {
      grd::AlarmRecord record;
      const int kind = i % 10;  // 1 in 10 a booster, 1 in 10 an ALB booster, the rest loggers
      record.kind = kind == 0   ? grd::ReportKind::kBooster
                    : kind == 1 ? grd::ReportKind::kAlbBooster
                                : grd::ReportKind::kLogger;
      record.name = "Jl. Record " + std::to_string(i);
      record.lastReport = recent;
      if (record.kind == grd::ReportKind::kLogger) {
        record.pressure = 2.5;
        record.limit = 1.5;
        record.battery = 3.6;
      }
      inputs.records.push_back(record);
    }
  }
  ~Site() { std::filesystem::remove_all(dir); }

  std::unique_ptr<grd::Alarms> Alarms() const {
    grd::AlarmSettings settings;
    settings.enabled = true;
    settings.batteryLow = 3.0;
    auto alarms = std::make_unique<grd::Alarms>(dir / "history.sqlite", settings, true);
    alarms->Evaluate(inputs);  // the states loaded, the first samples taken
    return alarms;
  }
};

void BM_QuietMinute(benchmark::State& state) {
  Site site(static_cast<int>(state.range(0)));
  auto alarms = site.Alarms();
  grd::AlarmInputs inputs = site.inputs;
  for (auto _ : state) {
    inputs.now = inputs.now.AddSeconds(60);
    alarms->Evaluate(inputs);
  }
}
BENCHMARK(BM_QuietMinute)->Arg(66)->Arg(6600)->Unit(benchmark::kMillisecond);

// 500 stations go silent (raised), then report again (cleared), turn by turn.
void BM_FloodMinute(benchmark::State& state) {
  Site site(6600);
  auto alarms = site.Alarms();
  grd::AlarmInputs inputs = site.inputs;
  bool silent = false;
  for (auto _ : state) {
    inputs.now = inputs.now.AddSeconds(60);
    silent = !silent;
    int stations = 0;
    for (grd::AlarmRecord& record : inputs.records) {
      if (record.kind == grd::ReportKind::kLogger) continue;
      if (stations++ == 500) break;
      record.lastReport = silent ? inputs.now.AddSeconds(-7200) : inputs.now.AddSeconds(-60);
    }
    alarms->Evaluate(inputs);
  }
}
BENCHMARK(BM_FloodMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
