/*
 * Writes the made-up site's list databases and each database logger's sample table. Every writer
 * follows the same path: SqliteFile makes a fresh file, CreateTable takes the table from the
 * schema, one prepared insert is bound and run once per row, and Commit ends the transaction. The
 * insert lives in an inner block, so it is finalized before Commit runs. Row values come from the
 * layout helpers (StationFile, StationPlaces, StationPlace, LoggerPlace, Spread, IsHwmLogger and
 * the rest), so the lists agree with the station, export and logger files written from the same
 * helpers.
 */
#include "demo/scale_lists.h"

#include <string>

#include "demo/scale_files.h"
#include "demo/scale_layout.h"
#include "demo/simulator.h"
#include "demo/sqlite_file.h"

namespace grd::demo {
namespace {

// Returns the group's count from the options; the trailing 0 only answers a value outside the
// three cases.
int StationCount(const ScaleOptions& options, StationGroup group) {
  switch (group) {
    case StationGroup::kBooster:
      return options.boosters;
    case StationGroup::kAlbBooster:
      return options.albBoosters;
    case StationGroup::kPlant:
      return options.plants;
  }
  return 0;
}

}  // namespace

// The kinds and their counts (7, 5 and 52) are fixed and do not follow the options, so the
// production list is the same at every scale.
void WriteProductionList(const std::filesystem::path& file) {
  SqliteFile db(file);
  db.CreateTable("Instalasi");
  {
    SqliteStatement insert = db.Prepare(
        "INSERT INTO Instalasi (JENIS, IDXINS, INSTALASI, PRDMAX, PRDNOW, PRDM3D) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    struct Kind {
      const char* jenis;
      const char* name;
      int count;
      double capacity;
    };
    for (const Kind& kind : {Kind{"IPA", "IPA", 7, 250}, Kind{"WT", "WT Mini", 5, 20},
                             Kind{"SB", "Sumur Bor", 52, 10}}) {
      for (int i = 1; i <= kind.count; ++i) {
        // Capacity plus 0 to 9 twentieths of it; for example IPA with Spread 4 gives 250 + 4 * 250
        // / 20 = 300.
        const double max = kind.capacity + Spread(i, kind.count, 10) * kind.capacity / 20;
        // 60 to 94 percent of max; for example max 300 with Spread 20 gives 300 * 80 / 100 = 240,
        // and PRDM3D becomes 240 * 86.4 * 30 = 622080.
        const double now = max * (60 + Spread(i, 1, 35)) / 100;
        insert.Bind(1, std::string_view(kind.jenis))
            .Bind(2, i)
            .Bind(3, std::string(kind.name) + " " + std::to_string(i))
            .Bind(4, max)
            .Bind(5, now)
            .Bind(6, now * 86.4 * 30)
            .Run();
      }
    }
  }
  db.Commit();
}

// Boosters and ALB boosters share table Booster. Plants use table IPA, which has one more column,
// url, so their statement has 26 placeholders instead of 25.
void WriteStationList(const std::filesystem::path& file, const ScaleOptions& options,
                      StationGroup group) {
  const bool plants = group == StationGroup::kPlant;
  const char* table = plants ? "IPA" : "Booster";
  SqliteFile db(file);
  db.CreateTable(table);
  {
    SqliteStatement insert = db.Prepare(
        std::string("INSERT INTO ") + table +
        " (File, Lokasi, Time, PosX, PosY, P1Lbl, P2Lbl, Lev1Lbl, Lev2Lbl,"
        " P1Val, P2Val, Lev1Val, Lev2Val, P1Line, P2Line, Lev1Line, Lev2Line,"
        " P1LStart, P2LStart, Lev1LStart, Lev2LStart, P1Long, P2Long, Lev1Long, Lev2Long" +
        (plants ? ", url" : "") +
        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?" +
        (plants ? ", ?" : "") + ")");
    // Every record gets the same time, one hour before the site's clock; for example 10:35:05
    // becomes 09:35:05.
    const std::string time = options.now.AddSeconds(-3600).ToIsoText();
    for (int i = 0; i < StationCount(options, group); ++i) {
      const std::string name = StationFile(group, i);
      insert.Bind(1, name)
          .Bind(2, "Lokasi " + name)
          .Bind(3, time)
          .Bind(4, StationPlace(options, group, i).x)
          .Bind(5, StationPlace(options, group, i).y)
          .Bind(6, std::string_view("P1"))
          .Bind(7, std::string_view("P2"))
          .Bind(8, std::string_view("Lv1"))
          .Bind(9, std::string_view("Lv2"));
      // P1Val to Lev2Val start as the text "0" at placeholders 10 to 13.
      for (int c = 0; c < 4; ++c) insert.Bind(10 + c, std::string_view("0"));
      const auto places = StationPlaces(i);
      // The columns come in groups of four in P1, P2, Lev1, Lev2 order, so channel c's line, start
      // and length go to 14 + c, 18 + c and 22 + c.
      for (int c = 0; c < 4; ++c) {
        insert.Bind(14 + c, places[c].line)
            .Bind(18 + c, places[c].start)
            .Bind(22 + c, places[c].length);
      }
      // Overwrites the time bound at placeholder 3 with NULL for the stations the simulator keeps
      // without a file, but only when absentNeverReported is set.
      if (options.absentNeverReported && IsAbsentInDemo(i)) insert.BindNull(3);
      // Placeholder 26 exists only in the plants' statement, so it is bound only for them.
      if (plants) insert.Bind(26, "http://" + name + ".example.net/");
      insert.Run();
    }
  }
  db.Commit();
}

// The statement has the 11 fixed fields plus Alm0 to Alm23, which makes 35 placeholders.
void WriteLoggerList(const std::filesystem::path& file, const ScaleOptions& options) {
  SqliteFile db(file);
  db.CreateTable("Logger");
  {
    std::string fields = "Id, Tipe, Lokasi, File, Zone, Tanggal, Press, Flow, Batt, PosX, PosY";
    std::string values = "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?";
    for (int h = 0; h < 24; ++h) {
      fields += ", Alm" + std::to_string(h);
      values += ", ?";
    }
    SqliteStatement insert =
        db.Prepare("INSERT INTO Logger (" + fields + ") VALUES (" + values + ")");
    const std::string time = options.now.AddSeconds(-3600).ToIsoText();
    for (int i = 0; i < options.loggers; ++i) {
      const std::string name = LoggerFile(i);
      insert.Bind(1, LoggerId(i))
          .Bind(2, std::string_view(IsHwmLogger(i) ? "HWM" : "DB"))
          .Bind(3, "Logger " + name)
          .Bind(4, name)
          .Bind(5, std::string_view("A2"))
          .Bind(6, time)
          .Bind(7, 0.0)
          .Bind(8, 0.0)
          // An HWM logger shows the battery of its newest download from the start; a database
          // logger's comes with its first harvest.
          .Bind(9, IsHwmLogger(i) ? BatteryVolts(i, 0) : std::string("no data"))
          .Bind(10, LoggerPlace(options, i).x)
          .Bind(11, LoggerPlace(options, i).y);
      // Night hours ask for less pressure than day hours; an alarm logger asks for more than
      // any logger has.
      for (int h = 0; h < 24; ++h) {
        // This reads as (h < 6 || h >= 22) ? 1.0 : 1.5, so hours 0 to 5 and 22 to 23 get 1.0 and
        // hours 6 to 21 get 1.5; an alarm logger gets 99.0 in all 24 hours.
        insert.Bind(12 + h, IsAlarmLogger(i) ? 99.0 : h < 6 || h >= 22 ? 1.0 : 1.5);
      }
      insert.Run();
    }
  }
  db.Commit();
}

// Rows run from the oldest to the newest, every 300 seconds. The newest row sits on the last
// five-minute mark, so the last row lands exactly on it.
void WriteLoggerDatabase(const std::filesystem::path& file, const ScaleOptions& options,
                         int loggerIndex) {
  SqliteFile db(file);
  db.CreateTable("Log");
  {
    SqliteStatement insert =
        db.Prepare("INSERT INTO Log (Time, A1, A2, A3, A4, Bat) VALUES (?, ?, ?, ?, ?, ?)");
    const DateTime now = options.now;
    // Rounds now down to a five-minute mark: 10:37:42 loses 2 * 60 + 42 seconds and becomes
    // 10:35:00. A silent logger is moved a further 259200 seconds back.
    const DateTime newest = now.AddSeconds(-(now.minute % 5) * 60 - now.second -
                                           (IsSilentLogger(loggerIndex) ? kSilentDays * 86400 : 0));
    // With 288 rows, the first row is 287 * 300 = 86100 seconds before the newest.
    DateTime time = newest.AddSeconds(-300LL * (options.logRows - 1));
    for (int row = 0; row < options.logRows; ++row, time = time.AddSeconds(300)) {
      // wave is 0 to 99, keyed by logger and row, so A1 runs from 5.0 to 14.9 and A2 from 1.5 to
      // 3.48. Bat is 34 to 39 and changes only every 288 rows, because row / 288 is the salt.
      const int wave = Spread(loggerIndex * 7919 + row, 5, 100);
      insert.Bind(1, time.ToIsoText())
          .Bind(2, 5.0 + wave / 10.0)
          .Bind(3, 1.5 + wave / 50.0)
          .Bind(4, 0.0)
          .Bind(5, 0.0)
          .Bind(6, 34.0 + Spread(loggerIndex, row / 288, 6))
          .Run();
    }
  }
  db.Commit();
}

}  // namespace grd::demo
