// The chart pages of the HWM loggers: "data\radwin\" + File + ".html" under the application
// folder, one line chart of the pressure column of the logger's CSV export, drawn in the browser
// by the Google Charts library.
//
// Every line of the export whose pressure reads as a number becomes a data row; a heading or a
// damaged line is left out, so the page stays a well-formed script. An export that is missing or
// cannot be read gives a page with the heading row and no data rows. Pages land only inside
// "data\radwin": a File that would lead elsewhere gets no page.
//
// A page is rewritten every five minutes, with the bytes a rewrite from the whole export gives.
// It is written through a temporary file a block at a time, never held whole in memory. What this
// process last wrote is remembered with the export's identity and length:
// - a page whose export, location, loader and code page are as they were, and which nobody has
//   touched since, is not written again: its modification time is set to now, so that it ends up
//   as a rewrite would leave it (the daily archive copies pages by modification date);
// - a page whose export only grew (the same file, no shorter, its bytes the same where they are
//   checked) starts from the head and rows of the page as it was left, and only the export's new
//   lines are converted; an export that was replaced or shrank is read again whole.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/site_context.h"

namespace grd {

// The library's public loader, the default of the site setting chart_loader.
inline constexpr char kDefaultChartLoader[] = "https://www.gstatic.com/charts/loader.js";

// The data folder's "radwin": application folder + "\data\radwin".
std::string ChartFolder(const SiteContext& site);

// ChartFolder + "\" + fileStem + ".html".
std::string LoggerChartPath(const SiteContext& site, std::string_view fileStem);

// Why a logger's File may not name a chart page: it is absolute, names a drive, has a ".."
// component or holds a NUL. Empty when it may.
std::string RefusedChartStem(std::string_view fileStem);

// The chart value of an export's pressure field: the number divided by 100, as a plain decimal
// with "." (no exponent, no thousands separator), at most 15 significant digits, no trailing
// zeros; 245 gives "2.45", 300 "3". Nothing for a field that is not wholly a finite number.
std::optional<std::string> ChartValueText(std::string_view pressureField);

// The data row of one export line (bytes in `codePage`), UTF-8:
// "['" + date + " " + time + "', " + value + ", " + value + ", ],", the label escaped for a
// JavaScript string in single quotes. Nothing for a line with fewer than three ";" or whose
// pressure is not a number.
std::optional<std::string> ChartDataRow(std::string_view line, std::string_view codePage);

// How long an export that is there but cannot be read is tried again.
struct ChartRetry {
  int pausesPerExport = 2;
  std::chrono::milliseconds pause{100};
  // Empty: the calling thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
};

enum class ChartOutcome {
  kWritten,    // written with the export's rows
  kUnchanged,  // the page as last written stands; its modification time was set to now
  kNoData,     // written without data rows: the export is missing or could not be read
  kRefused,    // no page: the File would lead outside the chart folder
  kFailed,     // no page: it could not be written (for example, no chart folder)
};

// Writes the chart page of one logger. Problems are reported through site.reporter, once while
// they last (key "chart " + fileStem); never throws.
ChartOutcome WriteLoggerChart(const SiteContext& site, std::string_view fileStem,
                              std::string_view locationName, std::string_view chartLoader,
                              const ChartRetry& retry = {});

// The chart pages of every logger of "LOGERLST.mdb" in WorkDir whose Tipe is "HWM" (letter case
// as written), in table order, each announced in the activity log by "Graphing -" + lokasi, then
// "Graphing completed ..". Waits at most a couple of seconds in all for exports that cannot be
// read. Throws HubError (task "DrawLoggerGraphs") when the list cannot be read.
void DrawLoggerGraphs(const SiteContext& site, std::string_view chartLoader,
                      const ChartRetry& retry = {});

}  // namespace grd
