/*
 * Walks every row of table Logger in LOGERLST.mdb and fills its Tanggal, Press, Flow and Batt from
 * that logger's newest data. An HWM row reads the chosen line of its export through ReadWimsLine;
 * any other row reads the newest row of its logger database through LastLogValues. Each reading is
 * converted for its column kinds before any field is set, so a row with a failing value keeps all
 * its old values, and its problem is reported under a key that a later success clears. A HubError
 * without a task gets the task HarvestLoggers, and the closing log line is written only after a
 * walk that did not throw.
 */
#include "loggers/logger_harvest.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "loggers/log_line.h"
#include "loggers/newest_log_row.h"
#include "loggers/wims_export.h"
#include "platform/code_page.h"
#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "stations/database.h"
#include "stations/list_database.h"

namespace grd {
namespace {

constexpr char kTask[] = "HarvestLoggers";

// The four fields a harvest assigns, in this order.
constexpr std::array<const char*, 4> kTargets = {"Tanggal", "Press", "Flow", "Batt"};

// The values for one logger, already converted for their columns; Batt may stay unassigned.
struct Reading {
  // Indexed as kTargets; an empty slot leaves that field of the record as it is.
  std::array<std::optional<FieldValue>, 4> values;
};

// Either the reading or why there is none.
struct Outcome {
  std::optional<Reading> reading;
  std::string problem;
  bool ofExport = false;  // the export could not be had at all: the same for both passes
};

// A failure of this logger's own data, reported under its logger key rather than the export key.
Outcome Fail(std::string problem) { return {std::nullopt, std::move(problem)}; }

// Matched ignoring case; a field missing from the table throws, which stops the whole harvest
// rather than one row.
ColumnKind KindOf(const Database& database, const Recordset& records, std::string_view field) {
  for (const FieldInfo& info : records.fields()) {
    if (EqualsIgnoringCase(info.name, field)) return info.kind;
  }
  throw HubError(database.displayName(),
                 "field '" + std::string(field) + "' not found in table '" + records.table() + "'");
}

std::optional<double> NumberOf(const FieldValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* s = std::get_if<std::string>(&value)) return ParseNumberText(*s);
  return std::nullopt;
}

// Converts every value for its column, or names the first that does not convert.
Outcome Convert(const std::array<ColumnKind, 4>& kinds,
                const std::array<std::optional<FieldValue>, 4>& values) {
  // Values collect in a fresh Reading, so a failure part way leaves nothing of this logger
  // assigned.
  Reading reading;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) continue;
    std::optional<FieldValue> stored = ToStoredValue(kinds[i], *values[i]);
    if (!stored) {
      return Fail(std::string(kTargets[i]) + " does not take " + FieldValueForMessage(*values[i]));
    }
    reading.values[i] = std::move(*stored);
  }
  return {std::move(reading), {}};
}

Outcome ReadDatabaseLogger(const SiteContext& site, const std::string& file,
                           const std::string& zone, const std::array<ColumnKind, 4>& kinds,
                           const PathResolver::Pass& pass) {
  // Zone names the column holding the pressure, so an empty one leaves nothing to read.
  if (zone.empty()) return Fail("Zone names no column of table Log");
  std::vector<FieldValue> row;
  try {
    row = LastLogValues(site, file, {"Time", zone, "A1", "Bat"}, &pass);
  } catch (const HubError& e) {
    return Fail(e.what());
  }
  // The zone's column has no fixed name, so its entry is null and the message names the zone
  // instead.
  static constexpr std::array<const char*, 4> kSources = {"Time", nullptr, "A1", "Bat"};
  for (size_t i = 0; i < row.size(); ++i) {
    if (IsNull(row[i])) {
      return Fail("the newest row of " + LoggerDatabasePath(site, file) + " has no " +
                  (kSources[i] != nullptr ? std::string(kSources[i]) : zone));
    }
  }
  const std::optional<double> press = NumberOf(row[1]);
  const std::optional<double> flow = NumberOf(row[2]);
  const std::optional<double> bat = NumberOf(row[3]);
  if (!press) return Fail(zone + " " + FieldValueForMessage(row[1]) + " is not a number");
  if (!flow) return Fail("A1 " + FieldValueForMessage(row[2]) + " is not a number");
  if (!bat) return Fail("Bat " + FieldValueForMessage(row[3]) + " is not a number");
  // Press and Flow are scaled up by ten and Bat down by ten as "00.0" text; for example Bat 125
  // becomes "12.5" and a zone value of 3.2 becomes 32.
  return Convert(kinds, {row[0], *press * 10, *flow * 10, FormatNumber(*bat / 10, "00.0")});
}

Outcome ReadExportLogger(const SiteContext& site, const std::string& file, bool takeLastLine,
                         const std::array<ColumnKind, 4>& kinds, const PathResolver::Pass& pass) {
  const WimsLine chosen = ReadWimsLine(site, file, takeLastLine, {}, &pass);
  // Any state but a line means the export itself could not be had, so ofExport is set and its
  // cause is kept as given.
  if (chosen.state != ExportState::kLine) return {std::nullopt, chosen.cause, true};
  std::array<std::string, 4> fields;
  try {
    // Fields 0 to 3 are date, time, pressure and flow, each decoded from the site's code page; a
    // decoding error fails this logger alone.
    for (int i = 0; i < 4; ++i) {
      fields[i] = FromCodePage(CutWimsField(chosen.line, i), site.codePage);
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  const std::optional<DateTime> date = ParseDateText(fields[0], site.csvDateOrder);
  const std::optional<int> time = ParseTimeOfDay(fields[1]);
  const std::string where = WimsExportPath(file) + ": ";
  if (!date) return Fail(where + "date \"" + Excerpt(fields[0]) + "\" does not read as a date");
  if (!time) return Fail(where + "time \"" + Excerpt(fields[1]) + "\" does not read as a time");
  // Only the date's day is kept and the time of day is added in seconds, so a time of 3600 gives
  // 01:00 on that date.
  const DateTime tanggal = DateTime{date->year, date->month, date->day}.AddSeconds(*time);
  // An export reading leaves Batt unassigned, so an HWM row keeps its stored Batt.
  Outcome outcome = Convert(kinds, {tanggal, fields[2], fields[3], std::nullopt});
  // Only a conversion failure gets the export's path prefixed; the date and time messages already
  // carry it.
  if (!outcome.reading) outcome.problem = where + outcome.problem;
  return outcome;
}

void HarvestRows(const SiteContext& site, bool takeLastLine) {
  Database database = OpenWorkingList(site, "LOGERLST.mdb");
  // Only the fields read and assigned here are taken (the alarm limits are not).
  static constexpr std::string_view kFields[] = {"Tipe",    "Lokasi", "File", "Zone",
                                                 "Tanggal", "Press",  "Flow", "Batt"};
  Recordset records = database.OpenRecordset("SELECT * FROM Logger", kFields);
  records.MoveFirst();
  std::array<ColumnKind, 4> kinds;
  // All four kinds are looked up before any row, so a missing target field fails the harvest
  // before anything is written.
  for (size_t i = 0; i < kinds.size(); ++i) kinds[i] = KindOf(database, records, kTargets[i]);
  // The exports' folder and the logger databases' folder are looked at once in the pass.
  const PathResolver::Pass pass = site.paths().BeginPass();

  while (!records.eof()) {
    const std::string tipe = FieldValueToText(records.Get("Tipe"));
    const std::string lokasi = FieldValueToText(records.Get("lokasi"));
    // Written before the read, so the log names the logger even when its read fails.
    AppendLoggerLine(site, tipe + "-" + lokasi);
    const std::string file = FieldValueToText(records.Get("File"));

    const bool hwm = tipe == "HWM";
    Outcome outcome =
        hwm ? ReadExportLogger(site, file, takeLastLine, kinds, pass)
            : ReadDatabaseLogger(site, file, FieldValueToText(records.Get("Zone")), kinds, pass);
    // A missing export is one problem for both passes; a bad chosen line may be one pass's.
    const std::string exportKey = "export " + file;
    // The last-line pass of an HWM logger has a key of its own, so one pass's problem is not
    // cleared by the other pass's success.
    const std::string key = "logger " + file + (hwm && takeLastLine ? " (last line)" : "");
    if (outcome.reading) {
      for (size_t i = 0; i < kTargets.size(); ++i) {
        if (outcome.reading->values[i]) records.Set(kTargets[i], *outcome.reading->values[i]);
      }
      site.reporter.Clear(key);
    }
    // An HWM read that got a line, even one that then failed to convert, clears the export
    // problem; a database logger never touches it.
    if (hwm && !outcome.ofExport) site.reporter.Clear(exportKey);
    if (!outcome.reading) {
      // The export key is shared by both passes, so a missing export stays one problem whichever
      // pass meets it.
      site.reporter.Problem(outcome.ofExport ? exportKey : key,
                            std::string(kTask) + ": logger " + lokasi + " (" + file +
                                "): " + outcome.problem + "; its values are kept");
    }
    records.MoveNext();
  }
  records.Close();
  database.Close();
}

}  // namespace

void HarvestLoggers(const SiteContext& site, bool takeLastLine) {
  try {
    HarvestRows(site, takeLastLine);
  } catch (const HubError& e) {
    // An error already naming its task is rethrown as it stands; only a taskless one is marked
    // HarvestLoggers.
    if (!e.task().empty()) throw;
    throw e.WithTask(kTask);
  }
  AppendLogLine(site, "Update datalogger completed..");
}

}  // namespace grd
