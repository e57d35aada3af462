/*
 * Reads the four working lists once and builds a ReportEntry for each record: its name, file, last
 * report time and freshness state. For loggers it also records pressure, hourly limit and battery.
 * Each record that the main page places gets a map mark with a running id and a state class. Only
 * the fields named by FieldsOf are taken from each list. When a readings vector is given, the same
 * walk also collects history readings. A list that fails partway adds neither entries nor
 * readings.
 */
#include "core/site_freshness.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/patterns.h"
#include "stations/database.h"
#include "stations/field_value.h"
#include "stations/list_database.h"
#include "web/main_styles.h"
#include "web/mark_class.h"

namespace grd {
namespace {

// A list to read: which kind of report it holds, its file, the query that selects its table, and
// the field holding its last report time.
struct KindList {
  ReportKind kind;
  const char* list;
  const char* query;
  const char* timeField;
};

// This order fixes both the order of SiteFreshness::entries and the positions FieldsOf indexes by.
constexpr KindList kLists[] = {
    {ReportKind::kBooster, "BPLIST.mdb", "SELECT * FROM Booster", "Time"},
    {ReportKind::kAlbBooster, "ALBPLIST.mdb", "SELECT * FROM Booster", "Time"},
    {ReportKind::kPlant, "IPALIST.mdb", "SELECT * FROM IPA", "Time"},
    {ReportKind::kLogger, "LOGERLST.mdb", "SELECT * FROM Logger", "Tanggal"},
};

// The fields the walk reads of a list (see MarkOf) and those the history reads of it: only these
// are taken from the list.
const std::vector<std::string_view>& FieldsOf(const KindList& list) {
  // Alm0 to Alm23, one limit per hour. The vector is static because the string_views in `fields`
  // point into these strings.
  static const std::vector<std::string> alarms = [] {
    std::vector<std::string> names;
    for (int hour = 0; hour < 24; ++hour) names.push_back("Alm" + std::to_string(hour));
    return names;
  }();
  static const std::vector<std::vector<std::string_view>> fields = [] {
    std::vector<std::vector<std::string_view>> all;
    for (const KindList& each : kLists) {
      std::vector<std::string_view> wanted = {"Lokasi", "File", each.timeField, "PosX", "PosY"};
      if (each.kind == ReportKind::kLogger) {
        wanted.push_back("Press");
        wanted.insert(wanted.end(), alarms.begin(), alarms.end());
      }
      const std::vector<std::string_view> history = ListReadingFields(ReportKindName(each.kind));
      wanted.insert(wanted.end(), history.begin(), history.end());
      all.push_back(std::move(wanted));
    }
    return all;
  }();
  // The position is found by pointer arithmetic, so `list` must be an element of kLists itself,
  // not a copy of one.
  return fields[static_cast<size_t>(&list - kLists)];
}

// " BPMark\"" as the page writes it: the class name alone.
std::string ClassName(const std::string& classText) {
  // " BPMark\"" becomes "BPMark": one leading space and one trailing quote are removed, if
  // present.
  std::string name = classText;
  if (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (!name.empty() && name.back() == '"') name.pop_back();
  return name;
}

// The mark the main page gives a record, indexed as the page and its stylesheet index it.
std::optional<MapMark> MarkOf(const ReportEntry& entry, const Recordset& records,
                              const DateTime& now, int& index) {
  const ReportKind kind = entry.kind;
  if (kind == ReportKind::kAlbBooster) return std::nullopt;  // the ALB page's, not the main page's
  const FieldValue x = records.Get("PosX");
  // A logger always gets a mark; a booster or plant gets one only when IsOnMap accepts its PosX.
  if (kind != ReportKind::kLogger && !IsOnMap(x)) return std::nullopt;
  MapMark mark;
  mark.top = PositionText(records.Get("PosY"), 0);
  mark.left = PositionText(x, 0);
  // index is incremented only for records that get a mark, so ids run on without gaps within a
  // list. For example, on-map boosters at records 1 and 3 get BP-M0 and BP-M1.
  const std::string n = std::to_string(index++);
  const std::optional<DateTime>& time = entry.lastReport;
  if (kind == ReportKind::kLogger) {
    mark.id = "A" + n;
    mark.cssClass = ClassName(LoggerMarkClass(entry.pressure, entry.limit, time, now));
  } else if (kind == ReportKind::kBooster) {
    mark.id = "BP-M" + n;
    mark.cssClass = ClassName(BoosterMarkClass(time, now));
  } else {
    mark.id = "IPA-M" + n;
    mark.cssClass = ClassName(PlantMarkClass(time, now));
  }
  return mark;
}

}  // namespace

int SiteFreshness::Count(ReportKind kind, Freshness state) const {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const ReportEntry& e) {
    return e.kind == kind && e.state == state;
  }));
}

// Counts boosters, ALB boosters and plants whose state is anything but on time, records without
// data included.
int SiteFreshness::StaleStations() const {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const ReportEntry& e) {
    return IsStation(e.kind) && e.state != Freshness::kOnTime;
  }));
}

int SiteFreshness::StaleLoggers() const {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](const ReportEntry& e) {
    return !IsStation(e.kind) && e.state != Freshness::kOnTime;
  }));
}

SiteFreshness ReadSiteFreshness(const SiteContext& site, std::vector<ListReading>* readings) {
  SiteFreshness result;
  result.at = site.clock.Now();
  for (const KindList& list : kLists) {
    std::vector<ReportEntry> read;
    // The size before this list, kept so its readings can be removed if the list fails partway.
    const size_t readingsBefore = readings ? readings->size() : 0;
    try {
      Database database = OpenWorkingList(site, list.list);
      Recordset records = database.OpenRecordset(list.query, FieldsOf(list));
      if (!records.eof()) records.MoveFirst();
      // The numbering restarts for each list, matching the separate id prefixes.
      int index = 0;
      // A list without the field still shows its marks; only the battery alarm has nothing.
      const bool hasBattery = std::any_of(
          records.fields().begin(), records.fields().end(),
          [](const FieldInfo& field) { return EqualsIgnoringCase(field.name, "Batt"); });
      for (; !records.eof(); records.MoveNext()) {
        ReportEntry entry;
        entry.kind = list.kind;
        entry.name = FieldValueToText(records.Get("Lokasi"));
        entry.file = FieldValueToText(records.Get("File"));
        entry.lastReport = FieldDateTime(records.Get(list.timeField));
        entry.state = FreshnessOf(list.kind, entry.lastReport, result.at);
        if (list.kind == ReportKind::kLogger) {
          entry.pressure = FieldNumber(records.Get("Press"));
          // Press is stored as ten times the shown value: 35 becomes 3.5.
          if (entry.pressure) *entry.pressure /= 10;
          if (entry.lastReport) {
            // The hour of the last report selects one of Alm0 to Alm23. A record without a report
            // time gets no limit.
            entry.limit = FieldNumber(records.Get("Alm" + FormatDate(*entry.lastReport, "h")));
          }
          if (hasBattery) entry.battery = FieldNumber(records.Get("Batt"));
        }
        entry.mark = MarkOf(entry, records, result.at, index);
        if (readings) {
          if (std::optional<ListReading> reading =
                  ListReadingOf(ReportKindName(list.kind), records)) {
            readings->push_back(std::move(*reading));
          }
        }
        read.push_back(std::move(entry));
      }
    } catch (const std::exception&) {
      // The list's own task reports why; here its records are only left out.
      if (readings) readings->resize(readingsBefore);
      continue;
    }
    // Entries are appended only once the whole list has been read, so a failed list leaves no
    // partial rows.
    std::move(read.begin(), read.end(), std::back_inserter(result.entries));
    result.listsRead[static_cast<size_t>(list.kind)] = true;
  }
  return result;
}

}  // namespace grd
