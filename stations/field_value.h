// The value of one field of a list database, as the database access component reads and assigns
// it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/date_time.h"

namespace grd {

// Null, integer, real, text (UTF-8) or local date-time.
using FieldValue = std::variant<std::monostate, int64_t, double, std::string, DateTime>;

inline bool IsNull(const FieldValue& value) {
  return std::holds_alternative<std::monostate>(value);
}

// The value as text for messages and dumps: null gives "", numbers their shortest form with "."
// (DecimalText), dates "YYYY-MM-DD HH:MM:SS". Never depends on the process locale.
std::string FieldValueToText(const FieldValue& value);

// The value as a message shows it: text in double quotes, null as "null", the rest as above.
// Text values quoted and cut to an excerpt (platform/reporter.h).
std::string FieldValueForMessage(const FieldValue& value);

}  // namespace grd
