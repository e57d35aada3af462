// The records of one table of an SQLite list database: the records and their values taken by one
// query, a single record read by row id, changes stored by row id inside one transaction per walk.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stations/row_source.h"
#include "stations/sqlite_connection.h"
#include "stations/table_copies.h"

namespace grd {

// A walk in table order of a working list whose file vouched for itself when it was opened: its
// records come from the shared copy of the table (TableCopies) while the file is that version.
struct SharedTable {
  std::filesystem::path file;
  ListFileToken token;
  std::vector<FieldInfo> allFields;  // every field of the table, as the copy holds them
};

class SqliteSource : public RowSource {
 public:
  // table and orderBy are the names as the file spells them (checked by the caller); an empty
  // orderBy walks the table in row id order.
  SqliteSource(std::shared_ptr<SqliteConnection> connection, std::string table,
               std::vector<FieldInfo> fields, const std::string& orderBy,
               std::optional<SharedTable> shared = std::nullopt);
  ~SqliteSource() override;

  const std::vector<FieldInfo>& fields() const override { return fields_; }
  bool readOnly() const override { return false; }
  std::shared_ptr<const RowSnapshot> ReadAll() override;
  std::optional<RowId> LastRow() override;
  bool HasRows() override;
  std::vector<FieldValue> ReadRow(RowId row) override;
  void StoreRow(RowId row, const std::vector<std::pair<size_t, FieldValue>>& values) override;
  void Commit() override;

 private:
  std::shared_ptr<SqliteConnection> connection_;
  std::string table_;
  std::vector<FieldInfo> fields_;
  std::string quotedTable_;
  std::string rowId_;  // "rowid", or another alias when a field has that name
  std::string orderAscending_;
  std::string orderDescending_;
  std::unique_ptr<Statement> readRow_;
  std::map<std::vector<size_t>, std::unique_ptr<Statement>> updates_;  // by the fields they set
  bool ownTransaction_ = false;
  std::optional<SharedTable> shared_;
  std::vector<size_t> changedFields_;  // indexes into shared_->allFields, stored by this walk

  RowSnapshot ReadColumns(const std::vector<FieldInfo>& fields) const;
  void RenewSharedCopy();
};

}  // namespace grd
