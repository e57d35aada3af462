// The records of one table as a recordset walks them: the seam between the recordset's cursor
// and the two stores (SQLite read-write, Access read-only).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stations/column_kind.h"
#include "stations/field_value.h"

namespace grd {

using RowId = int64_t;

// The records of a table as one read took them: their ids in walk order and their values, row
// after row, each row as many values as the table has fields.
struct RowSnapshot {
  std::vector<RowId> ids;
  std::vector<FieldValue> values;
};

class RowSource {
 public:
  virtual ~RowSource() = default;

  virtual const std::vector<FieldInfo>& fields() const = 0;
  virtual bool readOnly() const = 0;

  // All records in walk order (table order, or by the order field, ties in table order) with
  // their stored values, taken by one read (or shared with other walks: never changed in place).
  virtual std::shared_ptr<const RowSnapshot> ReadAll() = 0;
  // The last record in walk order, found without taking all of them; nothing when empty.
  virtual std::optional<RowId> LastRow() = 0;
  virtual bool HasRows() = 0;
  // The stored values of one record, in field order.
  virtual std::vector<FieldValue> ReadRow(RowId row) = 0;
  // Stores values (already converted for their columns) into one record, inside the walk's
  // transaction, which the first store begins.
  virtual void StoreRow(RowId row, const std::vector<std::pair<size_t, FieldValue>>& values) = 0;
  // Ends the walk's transaction, keeping what was stored.
  virtual void Commit() = 0;
};

}  // namespace grd
