// What the lists hold after a minute cycle's station and logger tasks: each station's and
// logger's time and values, read back from the working lists. The history compares the times
// with the last ones it kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/date_time.h"
#include "platform/site_context.h"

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

}  // namespace grd
