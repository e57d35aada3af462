/*
 * Maps declared SQL column types to a ColumnKind and converts values into and out of the form such
 * a column stores. KindOfDeclaredType upper-cases the type word, tries an exact name table, then
 * falls back to substring tests in a fixed order. ToStoredValue sends each non-null value to one
 * helper per kind; every helper returns nothing when the value cannot convert. FromStoredValue
 * undoes the stored form where it differs from the value that was read, and DateFromSerial bounds
 * a date serial before it becomes a DateTime.
 */
#include "stations/column_kind.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/patterns.h"

namespace grd {
namespace {

// Only ASCII a-z are upper-cased and reading stops at '(', so " varchar(50)" gives "VARCHAR"; only
// spaces are trimmed, so inner words stay, as in "DOUBLE PRECISION".
std::string UpperWord(std::string_view declaredType) {
  std::string word;
  for (char c : declaredType) {
    if (c == '(') break;
    word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  while (!word.empty() && word.back() == ' ') word.pop_back();
  while (!word.empty() && word.front() == ' ') word.erase(word.begin());
  return word;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Half away from zero, within the range of int64.
std::optional<int64_t> RoundToInteger(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::round(value);
  // The bounds lie just inside the int64 range of about ±9.22e18, so the cast below is always
  // defined; larger values give nothing.
  if (rounded < -9.2e18 || rounded > 9.2e18) return std::nullopt;
  return static_cast<int64_t>(rounded);
}

std::optional<int64_t> IntegerFromText(std::string_view text) {
  text = TrimBlanks(text);
  // from_chars takes no leading '+', so it is dropped when a digit follows: "+12" gives 12, while
  // a lone "+" is left and fails.
  if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9') {
    text.remove_prefix(1);
  }
  int64_t whole = 0;
  // An exact integer parse comes first so digits beyond double precision survive; otherwise the
  // text is read as a number and rounded, so "2.5" gives 3 and "-2.5" gives -3.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
  if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return whole;
  if (const std::optional<double> number = ParseNumberText(text)) return RoundToInteger(*number);
  return std::nullopt;
}

std::optional<double> RealFromText(std::string_view text) {
  const std::optional<double> number = ParseNumberText(text);
  // Infinity or NaN read from text is refused, as it is for a double in ToReal.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<FieldValue> ToText(const FieldValue& value) { return FieldValueToText(value); }

std::optional<FieldValue> ToInteger(const FieldValue& value) {
  if (const auto* v = std::get_if<int64_t>(&value)) return *v;
  if (const auto* v = std::get_if<double>(&value)) return RoundToInteger(*v);
  if (const auto* v = std::get_if<std::string>(&value)) return IntegerFromText(*v);
  // A date becomes its date serial rounded half away from zero, so a time of day at or after noon
  // moves to the next day's number.
  if (const auto* v = std::get_if<DateTime>(&value)) return RoundToInteger(v->ToOleDate());
  return std::nullopt;
}

std::optional<FieldValue> ToReal(const FieldValue& value) {
  if (const auto* v = std::get_if<int64_t>(&value)) return static_cast<double>(*v);
  if (const auto* v = std::get_if<double>(&value)) {
    if (!std::isfinite(*v)) return std::nullopt;
    return *v;
  }
  if (const auto* v = std::get_if<std::string>(&value)) return RealFromText(*v);
  if (const auto* v = std::get_if<DateTime>(&value)) return v->ToOleDate();
  return std::nullopt;
}

std::optional<FieldValue> ToDateTimeText(const FieldValue& value) {
  std::optional<DateTime> time;
  if (const auto* v = std::get_if<DateTime>(&value)) {
    // An invalid DateTime does not convert; number serials go through DateFromSerial, which bounds
    // them to the Access date range.
    if (v->IsValid()) time = *v;
  } else if (const auto* v = std::get_if<std::string>(&value)) {
    time = DateTime::ParseIso(TrimBlanks(*v));
  } else if (const auto* v = std::get_if<int64_t>(&value)) {
    time = DateFromSerial(static_cast<double>(*v));
  } else if (const auto* v = std::get_if<double>(&value)) {
    time = DateFromSerial(*v);
  }
  if (!time) return std::nullopt;
  return time->ToIsoText();
}

}  // namespace

ColumnKind KindOfDeclaredType(std::string_view declaredType) {
  const std::string word = UpperWord(declaredType);
  struct Name {
    std::string_view name;
    ColumnKind kind;
  };
  // Exact names are tried before any substring test, so "INTERVAL" is never reached by these and
  // "BYTE" maps to integer by name.
  static constexpr std::array kNames = {
      Name{"TEXT", ColumnKind::kText},         Name{"CHAR", ColumnKind::kText},
      Name{"VARCHAR", ColumnKind::kText},      Name{"NVARCHAR", ColumnKind::kText},
      Name{"MEMO", ColumnKind::kText},         Name{"STRING", ColumnKind::kText},
      Name{"CLOB", ColumnKind::kText},         Name{"LONGTEXT", ColumnKind::kText},
      Name{"INTEGER", ColumnKind::kInteger},   Name{"INT", ColumnKind::kInteger},
      Name{"LONG", ColumnKind::kInteger},      Name{"SMALLINT", ColumnKind::kInteger},
      Name{"TINYINT", ColumnKind::kInteger},   Name{"BIGINT", ColumnKind::kInteger},
      Name{"BYTE", ColumnKind::kInteger},      Name{"BOOLEAN", ColumnKind::kInteger},
      Name{"BOOL", ColumnKind::kInteger},      Name{"BIT", ColumnKind::kInteger},
      Name{"YESNO", ColumnKind::kInteger},     Name{"COUNTER", ColumnKind::kInteger},
      Name{"REAL", ColumnKind::kReal},         Name{"DOUBLE", ColumnKind::kReal},
      Name{"FLOAT", ColumnKind::kReal},        Name{"NUMERIC", ColumnKind::kReal},
      Name{"DECIMAL", ColumnKind::kReal},      Name{"CURRENCY", ColumnKind::kReal},
      Name{"MONEY", ColumnKind::kReal},        Name{"SINGLE", ColumnKind::kReal},
      Name{"NUMBER", ColumnKind::kReal},       Name{"DATETIME", ColumnKind::kDateTime},
      Name{"DATE", ColumnKind::kDateTime},     Name{"TIME", ColumnKind::kDateTime},
      Name{"TIMESTAMP", ColumnKind::kDateTime}};
  for (const Name& name : kNames) {
    if (word == name.name) return name.kind;
  }
  // Other spellings by the parts SQLite looks for ("DOUBLE PRECISION", "UNSIGNED BIG INT").
  if (Contains(word, "DATE") || Contains(word, "TIME")) return ColumnKind::kDateTime;
  if (Contains(word, "CHAR") || Contains(word, "CLOB") || Contains(word, "TEXT")) {
    return ColumnKind::kText;
  }
  if (Contains(word, "INT")) return ColumnKind::kInteger;
  if (Contains(word, "REAL") || Contains(word, "FLOA") || Contains(word, "DOUB")) {
    return ColumnKind::kReal;
  }
  return ColumnKind::kAny;
}

std::optional<FieldValue> ToStoredValue(ColumnKind kind, const FieldValue& value) {
  // Null is stored as null for every kind, before any conversion is tried.
  if (IsNull(value)) return FieldValue{};
  switch (kind) {
    case ColumnKind::kText:
      return ToText(value);
    case ColumnKind::kInteger:
      return ToInteger(value);
    case ColumnKind::kReal:
      return ToReal(value);
    case ColumnKind::kDateTime:
      return ToDateTimeText(value);
    case ColumnKind::kAny:
      break;
  }
  // Under kAny a DateTime is still stored as ISO text, since SQLite has no date type; every other
  // value passes through as given.
  if (const auto* v = std::get_if<DateTime>(&value)) return v->ToIsoText();
  return value;
}

// Null is returned unchanged; only the kinds that need it are converted.
FieldValue FromStoredValue(ColumnKind kind, FieldValue stored) {
  if (IsNull(stored)) return stored;
  switch (kind) {
    case ColumnKind::kText:
      if (!std::holds_alternative<std::string>(stored)) return FieldValueToText(stored);
      break;
    case ColumnKind::kReal:
      // An integer read from a real column is widened, so a reader of that column gets a double.
      if (const auto* v = std::get_if<int64_t>(&stored)) return static_cast<double>(*v);
      break;
    case ColumnKind::kDateTime:
      if (const auto* v = std::get_if<std::string>(&stored)) {
        // A text or number that does not parse as a date is returned as stored, not as null.
        if (std::optional<DateTime> time = DateTime::ParseIso(*v)) return *time;
      } else if (const auto* v = std::get_if<int64_t>(&stored)) {
        if (std::optional<DateTime> time = DateFromSerial(static_cast<double>(*v))) return *time;
      } else if (const auto* v = std::get_if<double>(&stored)) {
        if (std::optional<DateTime> time = DateFromSerial(*v)) return *time;
      }
      break;
    case ColumnKind::kInteger:
    case ColumnKind::kAny:
      break;
  }
  return stored;
}

// Non-finite values are tested first, because NaN fails both range comparisons and would pass
// them.
std::optional<DateTime> DateFromSerial(double serial) {
  // 0100-01-01 .. 9999-12-31, the range of Access dates.
  if (!std::isfinite(serial) || serial < -657434.0 || serial >= 2958466.0) return std::nullopt;
  return DateTime::FromOleDate(serial);
}

}  // namespace grd
