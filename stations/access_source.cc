/*
 * Keeps one Access table's records in memory and walks them in a chosen order. The constructor
 * fills order_ with table indexes and, when a field is named, stable-sorts it with
 * CompareForOrder, which ranks null before numbers, dates and texts. ReadAll copies the values row
 * after row in that order into one snapshot, and ReadRow copies one row by table index. Every
 * store is refused.
 */
#include "stations/access_source.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "platform/paths.h"

namespace grd {
namespace {

// The rank alone settles order across types; each rank is compared within itself by
// CompareForOrder.
int Rank(const FieldValue& value) {
  if (IsNull(value)) return 0;
  if (std::holds_alternative<int64_t>(value) || std::holds_alternative<double>(value)) return 1;
  if (std::holds_alternative<DateTime>(value)) return 2;
  return 3;
}

double AsReal(const FieldValue& value) {
  if (const auto* v = std::get_if<int64_t>(&value)) return static_cast<double>(*v);
  return std::get<double>(value);
}

template <typename T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Different ranks return their difference, so null against text gives 0 - 3 = -3.
int CompareForOrder(const FieldValue& a, const FieldValue& b) {
  const int rankA = Rank(a);
  const int rankB = Rank(b);
  if (rankA != rankB) return rankA - rankB;
  switch (rankA) {
    case 1:
      // Two integers stay integers so that values too large for a double keep their order; a mixed
      // pair such as 2 and 2.5 is compared as reals and gives -1.
      if (std::holds_alternative<int64_t>(a) && std::holds_alternative<int64_t>(b)) {
        return Compare(std::get<int64_t>(a), std::get<int64_t>(b));
      }
      return Compare(AsReal(a), AsReal(b));
    case 2:
      return Compare(std::get<DateTime>(a), std::get<DateTime>(b));
    case 3:
      return Compare(std::get<std::string>(a), std::get<std::string>(b));
    default:
      return 0;
  }
}

AccessSource::AccessSource(AccessTable table, const std::string& orderBy)
    : table_(std::move(table)), order_(table_.rows.size()) {
  // Identity order 0..n-1, which is table order when no field is named.
  std::iota(order_.begin(), order_.end(), RowId{0});
  if (orderBy.empty()) return;
  size_t column = 0;
  while (column < table_.fields.size() &&
         !EqualsIgnoringCase(table_.fields[column].name, orderBy)) {
    ++column;
  }
  // Database::OpenTable resolves the field with FindField before the records are read, so reaching
  // this is a logic error and not a HubError.
  if (column == table_.fields.size()) throw std::logic_error("order field not in the table");
  // Stable, so records with equal keys, nulls among them, keep their table order.
  std::stable_sort(order_.begin(), order_.end(), [&](RowId a, RowId b) {
    return CompareForOrder(table_.rows[a][column], table_.rows[b][column]) < 0;
  });
}

std::optional<RowId> AccessSource::LastRow() {
  if (order_.empty()) return std::nullopt;
  return order_.back();
}

std::shared_ptr<const RowSnapshot> AccessSource::ReadAll() {
  // Values lie row-major: the walk's i-th row, field j, is at i * fields().size() + j.
  auto snapshot = std::make_shared<RowSnapshot>(RowSnapshot{order_, {}});
  snapshot->values.reserve(order_.size() * table_.fields.size());
  for (const RowId row : order_) {
    const std::vector<FieldValue>& values = table_.rows[static_cast<size_t>(row)];
    snapshot->values.insert(snapshot->values.end(), values.begin(), values.end());
  }
  return snapshot;
}

std::vector<FieldValue> AccessSource::ReadRow(RowId row) {
  // RowId is a table index, not a walk position; at() throws for one past the table.
  return table_.rows.at(static_cast<size_t>(row));
}

void AccessSource::StoreRow(RowId, const std::vector<std::pair<size_t, FieldValue>>&) {
  throw std::logic_error("an Access table is read-only");  // the recordset refuses first
}

}  // namespace grd
