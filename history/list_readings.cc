/*
 * Reads station and logger readings back from four lists, each described by a ListShape: its file,
 * its query, the field holding the time and the value fields. ReadListReadings walks every list
 * and keeps the records that have a time. ListReadingOf turns one record of a walk done elsewhere
 * into a reading, and ListReadingFields names the fields that conversion reads.
 */
#include "history/list_readings.h"

#include <exception>
#include <string_view>

#include "history/history_row.h"
#include "stations/list_database.h"

namespace grd {
namespace {

// A list's layout: kind is the kind its readings get, and the fields are read in this order into
// ListReading::values.
struct ListShape {
  const char* kind;
  const char* database;
  const char* query;
  const char* timeField;
  std::vector<const char*> fields;
};

const std::vector<ListShape>& Lists() {
  static const std::vector<ListShape> lists = {
      {kKindBooster,
       "BPLIST.mdb",
       "SELECT * FROM Booster",
       "Time",
       {"P1Val", "P2Val", "Lev1Val", "Lev2Val"}},
      {kKindPlant,
       "IPALIST.mdb",
       "SELECT * FROM IPA",
       "Time",
       {"P1Val", "P2Val", "Lev1Val", "Lev2Val"}},
      {kKindAlbBooster,
       "ALBPLIST.mdb",
       "SELECT * FROM Booster",
       "Time",
       {"P1Val", "P2Val", "Lev1Val", "Lev2Val"}},
      {kKindLogger, "LOGERLST.mdb", "SELECT * FROM Logger", "Tanggal", {"Press", "Flow", "Batt"}},
  };
  return lists;
}

// A time kept as text goes through DateTime::ParseIso; any other value type gives no time, so the
// record is skipped.
std::optional<DateTime> TimeOf(const FieldValue& value) {
  if (const auto* time = std::get_if<DateTime>(&value)) return *time;
  if (const auto* text = std::get_if<std::string>(&value)) return DateTime::ParseIso(*text);
  return std::nullopt;
}

// The number comes from the value's own type when it is an integer or a real; for text and any
// other type it is whatever NumberOf reads from the text.
ListValue ValueOf(const char* field, FieldValue value) {
  // A text value is taken as it stands, without a copy.
  if (auto* text = std::get_if<std::string>(&value)) {
    ListValue result{field, std::move(*text), std::nullopt};
    result.number = NumberOf(result.text);
    return result;
  }
  ListValue result{field, FieldValueToText(value), std::nullopt};
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    result.number = static_cast<double>(*integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    result.number = *real;
  } else {
    result.number = NumberOf(result.text);
  }
  return result;
}

std::optional<ListReading> ReadingOf(const ListShape& list, const Recordset& records) {
  const std::optional<DateTime> reported = TimeOf(records.Get(list.timeField));
  if (!reported) return std::nullopt;  // never reported
  ListReading reading{list.kind, FieldValueToText(records.Get("File")), *reported, {}};
  reading.values.reserve(list.fields.size());
  for (const char* field : list.fields)
    reading.values.push_back(ValueOf(field, records.Get(field)));
  return reading;
}

void ReadList(const SiteContext& site, const ListShape& list, std::vector<ListReading>& out) {
  Database db = OpenWorkingList(site, list.database);
  Recordset records = db.OpenRecordset(list.query);
  for (; !records.eof(); records.MoveNext()) {
    if (std::optional<ListReading> reading = ReadingOf(list, records)) {
      out.push_back(std::move(*reading));
    }
  }
}

}  // namespace

std::optional<ListReading> ListReadingOf(std::string_view kind, const Recordset& records) {
  for (const ListShape& list : Lists()) {
    if (kind == list.kind) return ReadingOf(list, records);
  }
  return std::nullopt;
}

std::vector<std::string_view> ListReadingFields(std::string_view kind) {
  for (const ListShape& list : Lists()) {
    if (kind != list.kind) continue;
    // "File" and the time field come first, as ReadingOf reads them: for a logger this gives File,
    // Tanggal, Press, Flow, Batt.
    std::vector<std::string_view> fields = {"File", list.timeField};
    fields.insert(fields.end(), list.fields.begin(), list.fields.end());
    return fields;
  }
  return {};
}

std::vector<ListReading> ReadListReadings(const SiteContext& site) {
  std::vector<ListReading> readings;
  for (const ListShape& list : Lists()) {
    // Marks where this list's readings begin, so a failure drops only this list's readings and
    // those of earlier lists stay.
    const size_t before = readings.size();
    try {
      ReadList(site, list, readings);
    } catch (const std::exception&) {
      readings.resize(before);  // nothing of a list read halfway
    }
  }
  return readings;
}

}  // namespace grd
