// The records of one table of an SQLite list database: the records and their values taken by one
// query, a single record read by row id, changes stored by row id inside one transaction per walk.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "stations/row_source.h"
#include "stations/sqlite_connection.h"

namespace grd {

class SqliteSource : public RowSource {
 public:
  // table and orderBy are the names as the file spells them (checked by the caller); an empty
  // orderBy walks the table in row id order.
  SqliteSource(std::shared_ptr<SqliteConnection> connection, std::string table,
               std::vector<FieldInfo> fields, const std::string& orderBy);
  ~SqliteSource() override;

  const std::vector<FieldInfo>& fields() const override { return fields_; }
  bool readOnly() const override { return false; }
  RowSnapshot ReadAll() override;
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
};

}  // namespace grd
