// A table of a working list as one walk read it, for the writers of one cycle that read the same
// table with nothing changing it in between (the two main pages read the booster and plant
// lists). Used by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/site_context.h"
#include "stations/column_kind.h"
#include "stations/field_value.h"
#include "stations/row_source.h"

namespace grd {

class ListRows {
 public:
  // Walks the query's table of the list in WorkDir once; throws what opening and walking it
  // throw (a missing list or table). With onlyFields, only those fields are taken (see
  // Database::OpenRecordset): the others read as fields the table does not have.
  ListRows(const SiteContext& site, std::string_view list, std::string_view query,
           std::span<const std::string_view> onlyFields = {});

  size_t size() const { return records_; }

  // A field's position, found without regard to case; HubError naming the list and the table
  // when the table has no such field, as a recordset says it.
  size_t Field(std::string_view name) const;
  const FieldValue& At(size_t record, size_t field) const {
    return rows_->values[record * fields_.size() + field];
  }

  // One record, read by field name like a recordset standing on it.
  class Record {
   public:
    Record(const ListRows& rows, size_t record) : rows_(rows), record_(record) {}
    const FieldValue& Get(std::string_view field) const {
      return rows_.At(record_, rows_.Field(field));
    }

   private:
    const ListRows& rows_;
    size_t record_;
  };
  Record operator[](size_t record) const { return Record(*this, record); }

 private:
  std::string file_;
  std::string table_;
  std::vector<FieldInfo> fields_;
  size_t records_ = 0;
  std::shared_ptr<const RowSnapshot> rows_;  // record after record, maybe shared with other walks

  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  // Names as the writers spell them, looked up once.
  mutable std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> positions_;
};

}  // namespace grd
