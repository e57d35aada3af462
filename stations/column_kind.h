// The kinds of column that a declared SQL type stands for, and how an assigned value becomes the
// value stored in such a column and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "stations/field_value.h"

namespace grd {

enum class ColumnKind {
  kText,      // TEXT, CHAR, VARCHAR, MEMO, ...: stores text
  kInteger,   // INTEGER, INT, LONG, SMALLINT, BYTE, BOOLEAN, ...: stores integers
  kReal,      // REAL, DOUBLE, FLOAT, NUMERIC, DECIMAL, CURRENCY, SINGLE: stores reals
  kDateTime,  // DATETIME, DATE, TIME, TIMESTAMP: stores local time text "YYYY-MM-DD HH:MM:SS"
  kAny,       // no declared type, BLOB or a type of no kind above: stores the value as given
};

// One field of a table: its name as the file spells it, its declared type and that type's kind.
struct FieldInfo {
  std::string name;
  std::string declaredType;
  ColumnKind kind = ColumnKind::kAny;
};

// The kind of a declared column type, without regard to letter case; a size such as
// "VARCHAR(50)" is ignored.
ColumnKind KindOfDeclaredType(std::string_view declaredType);

// The value that a column of that kind stores for an assigned value: null stays null; text gets
// numbers in shortest "." form and dates as "YYYY-MM-DD HH:MM:SS"; integer takes integers, reals
// rounded half away from zero and texts holding a number with blanks around it; real takes
// numbers and number texts ("." decimal point, blanks around); both number kinds take a date as
// its date serial; date-time takes a date, a "YYYY-MM-DD[ HH:MM:SS]" text or a date serial number.
// Empty or blank text does not convert into a number or date-time column. Nothing when the value
// does not convert.
std::optional<FieldValue> ToStoredValue(ColumnKind kind, const FieldValue& value);

// A stored value as it is read: a date-time column gives a DateTime for its date texts (and for
// a date serial number), a real column gives reals for its integers, a text column text.
FieldValue FromStoredValue(ColumnKind kind, FieldValue stored);

// The date-time of a date serial (days since 1899-12-30), or nothing when it is not a finite
// number within the years 100 to 9999.
std::optional<DateTime> DateFromSerial(double serial);

}  // namespace grd
