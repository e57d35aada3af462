/*
 * Reads one table of a working list into memory by a single recordset walk, then answers reads by
 * record and case-insensitive field name from that snapshot.
 */
#include "stations/list_rows.h"

#include "platform/hub_error.h"
#include "platform/paths.h"
#include "stations/list_database.h"

namespace grd {

ListRows::ListRows(const SiteContext& site, std::string_view list, std::string_view query,
                   std::span<const std::string_view> onlyFields) {
  Database database = OpenWorkingList(site, list);
  file_ = database.displayName();
  Recordset records = database.OpenRecordset(query, onlyFields);
  table_ = records.table();
  fields_ = records.fields();
  // TakeAll closes the recordset and hands over its snapshot; records_ is the snapshot's id count,
  // so an empty table gives size 0.
  rows_ = records.TakeAll();
  records_ = rows_->ids.size();
}

size_t ListRows::Field(std::string_view name) const {
  // Positions are cached under the caller's spelling, so "Name" and "NAME" each scan fields_ once.
  if (const auto known = positions_.find(name); known != positions_.end()) return known->second;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (EqualsIgnoringCase(fields_[i].name, name)) {
      positions_.emplace(std::string(name), i);
      return i;
    }
  }
  throw HubError(file_, "field '" + std::string(name) + "' not found in table '" + table_ + "'");
}

}  // namespace grd
