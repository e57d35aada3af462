/*
 * Looks up alarm kinds by name and parses durations in the form the site file uses.
 */
#include "alarms/alarm_settings.h"

#include <charconv>
#include <limits>

namespace grd {

const AlarmKind* FindAlarmKind(std::string_view name) {
  for (const AlarmKind& kind : kAlarmKinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

std::optional<int64_t> ParseAlarmDuration(std::string_view text) {
  // Needs at least one digit and the unit letter; "" and "5" are refused.
  if (text.size() < 2) return std::nullopt;
  int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - 1);
  int64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Leftover characters, a sign, or a value that does not fit in int64 all fail here; a zero
  // number is refused too.
  if (error != std::errc() || end != digits.data() + digits.size() || number <= 0) {
    return std::nullopt;
  }
  // Beyond a hundred years is no duration anyone means.
  if (number > 100LL * 366 * 86400 / unit) return std::nullopt;
  return number * unit;
}

}  // namespace grd
