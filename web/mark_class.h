// The state classes of the dashboard marks. Each returns the text that ends a class attribute:
// a blank, the class name and the closing double quote (" BPMark\""), so a page line reads
// "<div class=\"BP-M0" + BoosterMarkClass(...) + "> BP </div>".
//
// A value that is missing (null, or not convertible) counts as late: such a mark still takes its
// index and its boxes, so page and stylesheet indexes agree.
#pragma once

#include <optional>
#include <string>

#include "platform/date_time.h"
#include "stations/field_value.h"

namespace grd {

// " ColAn\"" when pressure >= limit, " ColAnErr\"" when below; " ColAnLate\"" when the reading is
// older than two days (exactly two days is not late) or any of the three values is missing.
std::string LoggerMarkClass(std::optional<double> pressure, std::optional<double> limit,
                            std::optional<DateTime> readingTime, const DateTime& now);

// " BPMark\"", or " BPMarkLate\"" when the report is older than one hour (exactly one hour is not
// late) or has no time.
std::string BoosterMarkClass(std::optional<DateTime> readingTime, const DateTime& now);

// " IPAMark\"" / " IPAMarkLate\"" by the rule of BoosterMarkClass.
std::string PlantMarkClass(std::optional<DateTime> readingTime, const DateTime& now);

// A date-time field as the mark classes take it: a date-time, an ISO date text
// ("YYYY-MM-DD[ HH:MM:SS]") or a date serial; nothing for null or anything else.
std::optional<DateTime> FieldDateTime(const FieldValue& value);

// A number field: integers, finite reals and texts that read wholly as a number; nothing for
// null or anything else.
std::optional<double> FieldNumber(const FieldValue& value);

}  // namespace grd
