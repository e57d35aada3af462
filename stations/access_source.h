// The records of one table of an Access file: read whole when the recordset opens, walked in
// memory, never written.
#pragma once

#include "stations/access_file.h"
#include "stations/row_source.h"

namespace grd {

class AccessSource : public RowSource {
 public:
  // orderBy: a field of the table as the file spells it, or empty for table order.
  AccessSource(AccessTable table, const std::string& orderBy);

  const std::vector<FieldInfo>& fields() const override { return table_.fields; }
  bool readOnly() const override { return true; }
  std::shared_ptr<const RowSnapshot> ReadAll() override;
  std::optional<RowId> LastRow() override;
  bool HasRows() override { return !order_.empty(); }
  std::vector<FieldValue> ReadRow(RowId row) override;
  void StoreRow(RowId row, const std::vector<std::pair<size_t, FieldValue>>& values) override;
  void Commit() override {}

 private:
  AccessTable table_;
  std::vector<RowId> order_;  // indexes of table_.rows in walk order
};

// Ascending order of two values of one field: null first, then numbers, dates and texts, each
// in its natural order. Negative, zero or positive.
int CompareForOrder(const FieldValue& a, const FieldValue& b);

}  // namespace grd
