// What the lists hold after a minute cycle's station and logger tasks: each station's and
// logger's time and values, read back from the working lists. The history compares the times
// with the last ones it kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date_time.h"
#include "platform/site_context.h"
#include "stations/database.h"

namespace grd {

struct ListValue {
  std::string field;
  std::string text;
  std::optional<double> number;
};

struct ListReading {
  std::string kind;
  std::string name;
  DateTime reported;
  std::vector<ListValue> values;
};

// Every record with a time, from "BPLIST.mdb", "IPALIST.mdb", "ALBPLIST.mdb" (Time and the four
// values) and "LOGERLST.mdb" (Tanggal, Press, Flow, Batt). A list that cannot be read is passed
// over: its own task reports it. Only reads.
std::vector<ListReading> ReadListReadings(const SiteContext& site);

// The reading of the record a walk of one of those lists stands on, by the history's kind
// ("booster", "ALB booster", "plant", "logger"); nothing for a record without a time or a kind
// that is none of these. For a walk that reads the lists for more than the history.
std::optional<ListReading> ListReadingOf(std::string_view kind, const Recordset& records);
// The fields ListReadingOf reads of a list of that kind ("File", the time and the values), for a
// walk that takes only the fields it needs; none for a kind that is none of these.
std::vector<std::string_view> ListReadingFields(std::string_view kind);

}  // namespace grd
