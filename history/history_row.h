// One row of the history: a reading of a station, logger or plant feed as the hub held it after a
// minute cycle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/date_time.h"

namespace grd {

// The kinds of thing whose readings are kept.
inline constexpr char kKindBooster[] = "booster";
inline constexpr char kKindAlbBooster[] = "ALB booster";
inline constexpr char kKindPlant[] = "plant";
inline constexpr char kKindLogger[] = "logger";
inline constexpr char kKindPlantFeed[] = "plant feed";
// Every kind, in the order they are named to a user.
inline constexpr const char* kKeptKinds[] = {kKindBooster, kKindAlbBooster, kKindPlant, kKindLogger,
                                             kKindPlantFeed};

struct HistoryRow {
  std::string site;
  std::string kind;
  std::string name;   // the record's File; a plant feed's plant name
  std::string field;  // the list's field ("P1Val", "Press", ...); "Flow" for a plant feed
  DateTime reported;  // the reading's own time: station Time, logger Tanggal, status file time
  std::string text;   // the value as the list stores it
  std::optional<double> number;  // the text read as a number, when it is one
  DateTime cycle;                // the minute cycle that kept it

  bool operator==(const HistoryRow&) const = default;
};

// One event of the alarms' journal as it goes to the PostgreSQL server. The alarms keep the journal
// in the history's file (table alarm_journal, each event with a uid it keeps); the history sends
// it beside the readings.
struct JournalRow {
  std::string site;
  std::string uid;             // the event's key on the server, with the site
  int64_t seq = 0;             // its order in the file's journal
  std::optional<DateTime> at;  // the hub's clock; nothing when the journal's text is no time
  std::string alarm;           // the alarm's id
  std::string kind;
  std::string source;
  std::string priority;
  std::string transition;
  std::string value;
  std::string who;
  std::string note;
  std::string message;

  bool operator==(const JournalRow&) const = default;
};

// The number a value text reads as: blanks around it ignored, "." as the decimal point, nothing
// else around the digits; nothing when it reads as no number ("no data", "12 bar", "").
std::optional<double> NumberOf(std::string_view text);

}  // namespace grd
