// The history at scale: one minute cycle's changes of a scale site (every station and logger
// reading, about 24,000 rows at --scale 100) into a fresh history.sqlite, then --minutes more of
// them into the growing file, and, with --postgres, on to a PostgreSQL server; rows per second of
// each, and the read of the lists. Compare the append with bench_minute_cycle's median at the same
// scale.
//
// --days N makes a long file on a fake clock instead: N days of minute cycles in which every
// station and logger reports (values that move as a station's do), each cycle's append timed,
// then the rows of one station over the whole file and over its last day, read, and with --hub
// written by `history export`. --export-only times them again on the file a run with --days
// left; --move-only first moves the closed hours of such a file into blocks (a file made before
// them), as a hub's keeper does.
#include "history/history.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/scale_choice.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "history/list_readings.h"
#include "history/local_history.h"
#include "platform/activity_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/patterns.h"
#include "platform/reporter.h"

namespace {

using Seconds = std::chrono::duration<double>;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall time; the thread's CPU time of the work goes to the line printed after it, so a loaded
// machine's waits can be told from the work.
double lastCpuMs = 0;

template <typename F>
Seconds Time(F&& work) {
  const double cpu = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  const Seconds wall = std::chrono::steady_clock::now() - start;
  lastCpuMs = (ThreadCpuSeconds() - cpu) * 1000;
  return wall;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
}

uintmax_t FileBytes(const std::filesystem::path& file) {
  uintmax_t bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(file.string() + suffix, error);
    if (!error) bytes += size;
  }
  return bytes;
}

// The rows of a query (read, nothing written): the median wall time of `runs` runs.
void TimeQuery(const std::filesystem::path& file, const grd::HistoryQuery& query,
               const std::string& label, int runs) {
  std::vector<double> wall;
  size_t rows = 0;
  double cpu = 0;
  for (int run = 0; run < runs; ++run) {
    rows = 0;
    wall.push_back(Time([&] {
                     grd::LocalHistory history(file, file.string(), true);
                     history.Query(query, 0, [&](const grd::HistoryRow&) { ++rows; });
                   }).count() *
                   1000);
    cpu += lastCpuMs;
  }
  std::printf("query_ms (%s): median %.1f, min %.1f, max %.1f of %d, cpu %.1f a run (%zu rows)\n",
              label.c_str(), Median(wall), *std::min_element(wall.begin(), wall.end()),
              *std::max_element(wall.begin(), wall.end()), runs, cpu / runs, rows);
}

// `grd-hub history export` itself, its CSV to /dev/null.
void TimeCommand(const std::string& hub, const std::filesystem::path& siteFile,
                 const grd::HistoryQuery& query, const std::string& label, int runs) {
  std::string command = "'" + hub + "' history export --config '" + siteFile.string() +
                        "' --kind '" + query.kind + "' --name '" + query.name + "'";
  if (!query.field.empty()) command += " --field '" + query.field + "'";
  if (query.from) command += " --from '" + query.from->ToIsoText() + "'";
  if (query.to) command += " --to '" + query.to->ToIsoText() + "'";
  command += " > /dev/null";
  std::vector<double> wall;
  for (int run = 0; run < runs; ++run) {
    int status = 0;
    wall.push_back(Time([&] { status = std::system(command.c_str()); }).count() * 1000);
    if (status != 0) throw std::runtime_error("failed: " + command);
  }
  std::printf("export_ms (%s, history export): median %.1f, min %.1f, max %.1f of %d\n",
              label.c_str(), Median(wall), *std::min_element(wall.begin(), wall.end()),
              *std::max_element(wall.begin(), wall.end()), runs);
}

// The first booster's rows: over the whole file, over its last day, and one field.
void TimeExports(const std::filesystem::path& file, const std::filesystem::path& siteFile,
                 const std::string& hub, const std::string& station, const grd::DateTime& last,
                 int runs) {
  grd::HistoryQuery all{grd::kKindBooster, station, "", std::nullopt, std::nullopt};
  grd::HistoryQuery day = all;
  day.from = last.AddSeconds(-86400);
  day.to = last;
  grd::HistoryQuery field = all;
  field.field = "P1Val";
  const std::pair<const char*, const grd::HistoryQuery*> queries[] = {
      {"one station, the whole file", &all},
      {"one station, its last day", &day},
      {"one station's P1Val, the whole file", &field}};
  for (const auto& [label, query] : queries) {
    TimeQuery(file, *query, label, runs);
    if (!hub.empty()) TimeCommand(hub, siteFile, *query, label, runs);
  }
}

// A station's values move a little each minute, as a pressure does: "%6.2f" texts as the lists
// hold them; a logger's Press and Flow as numbers, its Batt as a text.
void MoveValues(std::vector<grd::ListReading>& readings, int minute) {
  char text[32];
  for (size_t i = 0; i < readings.size(); ++i) {
    grd::ListReading& reading = readings[i];
    reading.reported = reading.reported.AddSeconds(60);
    const bool logger = reading.kind == grd::kKindLogger;
    for (size_t v = 0; v < reading.values.size(); ++v) {
      grd::ListValue& value = reading.values[v];
      const unsigned spread = static_cast<unsigned>((i * 7919 + v * 104729 + minute * 31) % 997);
      if (logger && value.field == "Batt") {
        value.text = minute % 1440 < 60 ? "no data" : "3.6";
        value.number = grd::NumberOf(value.text);
        continue;
      }
      const double number = (logger ? 20.0 : 0.5) + spread / (logger ? 10.0 : 100.0);
      if (logger) {
        value.text = grd::DecimalText(number);
        value.number = number;
      } else {
        std::snprintf(text, sizeof text, "%6.2f", number);
        value.text = text;
        value.number = grd::NumberOf(value.text);
      }
    }
  }
}

// --days: a file of that many days of minute cycles, each append timed; then (and with
// --export-only) the exports timed.
int LongFile(const grd::SiteContext& site, grd::FakeClock& clock, const grd::SiteSettings& settings,
             const std::filesystem::path& file, const std::filesystem::path& siteFile,
             const std::string& hub, int days, int runs, bool moveOnly) {
  const std::filesystem::path marker = file.string() + ".bench";
  std::vector<grd::ListReading> readings = grd::ReadListReadings(site);
  if (days > 0) {
    for (const char* suffix : {"", "-wal", "-shm", ".bench"}) {
      std::filesystem::remove(file.string() + suffix);
    }
    grd::HistorySettings history = settings.history;
    history.site = "bench";
    history.postgres.clear();
    grd::History local(site, history);
    grd::DateTime cycle = clock.Now();
    local.BeginCycle(cycle);  // the lists' times are taken as kept: nothing moved yet
    local.EndCycle(readings);
    std::string station;
    for (const grd::ListReading& reading : readings) {
      if (reading.kind == grd::kKindBooster && station.empty()) station = reading.name;
    }
    uintmax_t kept = 0;
    std::vector<double> all;
    std::vector<double> day;
    // The keeper's work after each append (between cycles: waited for here only so that a fake
    // minute does not outrun it).
    std::vector<double> keeper;
    std::vector<double> keeperDay;
    std::vector<double> cpu;  // the appends' own
    for (int minute = 1; minute <= days * 1440; ++minute) {
      MoveValues(readings, minute);
      cycle = cycle.AddSeconds(60);
      clock.Set(cycle);
      local.BeginCycle(cycle);
      day.push_back(Time([&] { local.EndCycle(readings); }).count() * 1000);
      cpu.push_back(lastCpuMs);
      keeperDay.push_back(Time([&] { local.WaitForKeeper(); }).count() * 1000);
      kept += readings.size();
      if (minute % 1440 != 0) continue;
      const uintmax_t bytes = FileBytes(file);
      std::printf(
          "day %d: append_ms median %.1f, p99 %.1f, max %.1f; keeper_ms median %.1f, max %.1f, "
          "%.1f s a day; file %.0f MB, %.1f bytes a reading\n",
          minute / 1440, Median(day), Quantile(day, 0.99),
          *std::max_element(day.begin(), day.end()), Median(keeperDay),
          *std::max_element(keeperDay.begin(), keeperDay.end()),
          std::accumulate(keeperDay.begin(), keeperDay.end(), 0.0) / 1000,
          static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / static_cast<double>(kept));
      std::fflush(stdout);
      all.insert(all.end(), day.begin(), day.end());
      keeper.insert(keeper.end(), keeperDay.begin(), keeperDay.end());
      day.clear();
      keeperDay.clear();
    }
    std::printf(
        "append_ms over %d days: median %.1f, p99 %.1f, max %.1f, cpu median %.1f (%zu readings a "
        "cycle); keeper_ms median %.1f, p99 %.1f, max %.1f\n",
        days, Median(all), Quantile(all, 0.99), *std::max_element(all.begin(), all.end()),
        Median(cpu), readings.size(), Median(keeper), Quantile(keeper, 0.99),
        *std::max_element(keeper.begin(), keeper.end()));
    std::FILE* out = std::fopen(marker.c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write " + marker.string());
    std::fprintf(out, "%s\n%s\n", station.c_str(), cycle.ToIsoText().c_str());
    std::fclose(out);
    const std::string text = site.log.Text();
    if (text.find("ERROR") != std::string::npos) {
      std::fprintf(stderr, "%s\n", text.c_str());
      return 2;
    }
  }
  std::FILE* in = std::fopen(marker.c_str(), "r");
  if (in == nullptr) throw std::runtime_error("no file made by --days at " + file.string());
  char station[256] = {};
  char last[64] = {};
  const bool read = std::fgets(station, sizeof station, in) && std::fgets(last, sizeof last, in);
  std::fclose(in);
  if (!read) throw std::runtime_error("cannot read " + marker.string());
  station[std::strcspn(station, "\n")] = 0;
  last[std::strcspn(last, "\n")] = 0;
  const std::optional<grd::DateTime> lastCycle = grd::DateTime::ParseIso(last);
  if (!lastCycle) throw std::runtime_error("cannot read " + marker.string());
  std::printf("file: %.0f MB\n", static_cast<double>(FileBytes(file)) / 1e6);
  if (moveOnly) {
    // A file made before the blocks moves into them as a hub's keeper moves it, at once.
    grd::LocalHistory writer(file, file.string());
    writer.LeaveCheckpointsToKeeper();
    std::unique_ptr<grd::LocalHistory> keeper =
        grd::LocalHistory::OpenKeeper(file, file.string(), writer.written());
    size_t steps = 0;
    const Seconds moved = Time([&] {
      while (keeper->MoveStep(*lastCycle)) {
        ++steps;
        if (keeper->WalPages() >= grd::kCheckpointPages) keeper->Checkpoint();
      }
      keeper->Checkpoint();
    });
    std::printf("move_s: %.1f, cpu %.1f, %zu steps; file %.0f MB\n", moved.count(),
                lastCpuMs / 1000, steps, static_cast<double>(FileBytes(file)) / 1e6);
  }
  TimeExports(file, siteFile, hub, station, *lastCycle, runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times the history's writes of one minute cycle's changes on a made-up site"};
  grd::bench::ScaleChoice choice;
  choice.scale = 100;
  choice.AddOptions(app, true, " (not read here)");
  std::string postgres;
  app.add_option("--postgres", postgres, "a libpq connection string: also send the rows there");
  int minutes = 5;
  app.add_option("--minutes", minutes, "minutes appended after the first, every reading moved")
      ->check(CLI::PositiveNumber);
  int days = 0;
  app.add_option("--days", days, "make a file of that many days of minute cycles (fake clock)")
      ->check(CLI::PositiveNumber);
  bool exportOnly = false;
  app.add_flag("--export-only", exportOnly, "only time the exports of the file --days made");
  bool moveOnly = false;
  app.add_flag("--move-only", moveOnly,
               "move the hours of a file made before the blocks into them, then time the exports");
  int runs = 5;
  std::string hub;
  app.add_option("--hub", hub, "a grd-hub to time `history export` with too");
  app.add_option("--runs", runs, "runs of each export timed")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  try {
    grd::demo::ScaleOptions options = choice.Options();
    const std::filesystem::path root = choice.Root();
    const grd::demo::ScaleSite made = grd::demo::MakeScaleSite(root, options);
    const grd::SiteSettings settings = grd::LoadSiteFile(made.siteFile);
    grd::PathResolver paths(settings.drives);
    grd::Files files(paths);
    grd::FakeClock clock(options.now);
    grd::ActivityLog log;
    grd::Reporter reporter(log);
    grd::SiteContext site{files, clock, log, reporter, settings.appFolder, settings.workDir};
    // The working copies are what the cycle reads: the site's own lists.
    const std::filesystem::path file = paths.Resolve(grd::HistoryFilePath(site));
    if (days > 0 || exportOnly || moveOnly) {
      return LongFile(site, clock, settings, file, made.siteFile, hub, days, runs, moveOnly);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(file.string() + suffix);
    }

    std::vector<grd::ListReading> readings;
    const Seconds cold = Time([&] { readings = grd::ReadListReadings(site); });
    std::printf("list_read_ms: %.1f, cpu %.1f (%zu readings, first read)\n", cold.count() * 1000,
                lastCpuMs, readings.size());
    const Seconds read = Time([&] { readings = grd::ReadListReadings(site); });
    std::printf(
        "list_read_ms: %.1f, cpu %.1f (again; the minute cycle reads them with the walk "
        "that finds who has fresh data)\n",
        read.count() * 1000, lastCpuMs);

    grd::HistorySettings history = settings.history;
    history.site = "bench";
    history.postgres = postgres;
    history.timeout = std::chrono::seconds(60);
    grd::History local(site, history);
    // No BeginCycle: nothing is known, so every reading counts as moved, as in a cycle where all
    // stations and loggers reported. What the cycle waits for is the append; the rows go to the
    // server on the history's own thread, timed apart.
    const Seconds append = Time([&] { local.EndCycle(readings); });
    const double appendCpuMs = lastCpuMs;
    const auto sendStart = std::chrono::steady_clock::now();
    local.WaitForSends();
    const Seconds send = std::chrono::steady_clock::now() - sendStart;
    const grd::HistoryCounters counters = local.Counters();
    std::printf("rows: %ju\n", static_cast<uintmax_t>(counters.rowsWritten));
    std::printf("append_ms: %.1f, cpu %.1f (the history's part of the minute cycle)\n",
                append.count() * 1000, appendCpuMs);
    if (!postgres.empty()) {
      std::printf("send_ms: %.1f (beside the cycle), rows_per_second %.0f\n", send.count() * 1000,
                  static_cast<double>(counters.rowsWritten) / send.count());
    }
    {
      grd::LocalHistory sqlite(file, file.string());
      const grd::HistoryStatus status = sqlite.Status();
      std::printf("rows_kept: %jd, unsent: %jd\n", static_cast<intmax_t>(status.rows),
                  static_cast<intmax_t>(status.unsent));
    }
    const Seconds idle = Time([&] { local.EndCycle(readings); });
    std::printf("idle_append_ms: %.1f, cpu %.1f (nothing moved)\n", idle.count() * 1000, lastCpuMs);
    // Every reading moves again, minute after minute: the append into a file that already holds
    // the rows of the cycles before.
    std::vector<double> again;
    std::vector<double> againCpu;
    for (int minute = 1; minute <= minutes; ++minute) {
      for (grd::ListReading& reading : readings) {
        reading.reported = reading.reported.AddSeconds(60);
      }
      again.push_back(Time([&] { local.EndCycle(readings); }).count() * 1000);
      againCpu.push_back(lastCpuMs);
    }
    const double last = again.back();
    std::sort(again.begin(), again.end());
    std::printf(
        "append_again_ms: median %.1f, last %.1f, worst %.1f, cpu median %.1f (every reading "
        "moved, %d minutes more)\n",
        again[again.size() / 2], last, again.back(), Median(againCpu), minutes);
    if (counters.rowsWritten > 0) {
      std::printf("rows_per_second: %.0f (the append)\n",
                  static_cast<double>(counters.rowsWritten) / append.count());
    }
    const std::string text = log.Text();
    if (text.find("ERROR") != std::string::npos) {
      std::fprintf(stderr, "%s\n", text.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
