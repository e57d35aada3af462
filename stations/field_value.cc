/*
 * Turns a field value into text, either plain or as a message shows it, where text is quoted, null
 * is named and every other kind falls back on the plain form.
 */
#include "stations/field_value.h"

#include "platform/patterns.h"
#include "platform/reporter.h"

namespace grd {

std::string FieldValueToText(const FieldValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return DecimalText(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const DateTime& v) const { return v.ToIsoText(); }
  };
  // std::visit picks the overload by the held alternative, so a null and an empty text both give
  // "".
  return std::visit(Visitor{}, value);
}

std::string FieldValueForMessage(const FieldValue& value) {
  if (IsNull(value)) return "null";
  if (const auto* text = std::get_if<std::string>(&value)) return "\"" + Excerpt(*text) + "\"";
  return FieldValueToText(value);
}

}  // namespace grd
