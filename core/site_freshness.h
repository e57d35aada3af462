// Which stations and loggers have fresh data: every record of the four working lists with its
// last report and its state, by the rules of the dashboard marks (a station is late after an hour,
// a logger after two days; a record without a report time has no data).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "history/list_readings.h"
#include "platform/date_time.h"
#include "platform/site_context.h"
#include "records/record_state.h"

namespace grd {

// A mark of the main dashboard page: its box ("BP-M3"), its place in pixels of the area picture
// as the page's stylesheet gives it (empty when the position is not a number) and its state class
// ("BPMarkLate").
struct MapMark {
  std::string id;
  std::string top;
  std::string left;
  std::string cssClass;
};

struct ReportEntry {
  ReportKind kind = ReportKind::kBooster;
  std::string name;  // Lokasi
  std::string file;  // File: the station's web folder, the logger's export or database
  std::optional<DateTime> lastReport;
  Freshness state = Freshness::kNoData;
  std::optional<MapMark> mark;  // loggers, and boosters and plants placed on the main page's map
  // Loggers: the pressure as the page shows it, the limit of the reading's hour, the battery.
  std::optional<double> pressure{};
  std::optional<double> limit{};
  std::optional<double> battery{};
};

struct SiteFreshness {
  DateTime at;                       // when the lists were read
  std::vector<ReportEntry> entries;  // by kind, each in its list's order
  // By ReportKind: the list was read whole (a list that could not be read gives no entries).
  std::array<bool, 4> listsRead{};

  int Count(ReportKind kind, Freshness state) const;
  // Stations (boosters, ALB boosters, plants) / loggers whose state is not on time.
  int StaleStations() const;
  int StaleLoggers() const;
};

// Reads the four working lists. Given `readings`, the same walk also takes each record's reading
// for the history (ListReadingOf), so the lists are read once after a cycle; a list that cannot
// be read whole gives neither.
SiteFreshness ReadSiteFreshness(const SiteContext& site,
                                std::vector<ListReading>* readings = nullptr);

}  // namespace grd
