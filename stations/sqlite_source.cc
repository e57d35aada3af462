/*
 * Presents one SQLite table as a RowSource. Records come out in the walk's order, either from one
 * ordered query or, for a shared walk, from TableCopies' copy of the whole table. A single record
 * is read again by row id, and changes go through cached UPDATE statements inside a transaction
 * that StoreRow opens on first use. Commit ends that transaction. For a shared walk it then
 * re-reads the fields this walk changed and hands them to TableCopies, so the copy matches the
 * file that was just saved.
 */
#include "stations/sqlite_source.h"

#include <algorithm>

#include "platform/hub_error.h"
#include "platform/paths.h"

namespace grd {
namespace {

bool HasField(const std::vector<FieldInfo>& fields, const char* name) {
  for (const FieldInfo& field : fields) {
    // The match ignores case because SQLite treats column names without regard to case, so a field
    // "ROWID" would shadow the alias.
    if (EqualsIgnoringCase(field.name, name)) return true;
  }
  return false;
}

}  // namespace

SqliteSource::SqliteSource(std::shared_ptr<SqliteConnection> connection, std::string table,
                           std::vector<FieldInfo> fields, const std::string& orderBy,
                           std::optional<SharedTable> shared)
    : connection_(std::move(connection)),
      table_(std::move(table)),
      fields_(std::move(fields)),
      quotedTable_(QuoteIdentifier(table_)),
      shared_(orderBy.empty() ? std::move(shared) : std::nullopt) {
  // The first alias that no field shadows is used: a table with a field "rowid" is addressed
  // through "_rowid_".
  for (const char* alias : {"rowid", "_rowid_", "oid"}) {
    if (!HasField(fields_, alias)) {
      rowId_ = alias;
      break;
    }
  }
  if (rowId_.empty()) {
    throw HubError(connection_->displayName(),
                   "table '" + table_ + "' has fields named rowid, _rowid_ and oid");
  }
  // Ties keep table order: the row id breaks them.
  if (orderBy.empty()) {
    orderAscending_ = " ORDER BY " + rowId_;
    orderDescending_ = " ORDER BY " + rowId_ + " DESC";
  } else {
    const std::string field = QuoteIdentifier(orderBy);
    orderAscending_ = " ORDER BY " + field + ", " + rowId_;
    orderDescending_ = " ORDER BY " + field + " DESC, " + rowId_ + " DESC";
  }
}

SqliteSource::~SqliteSource() {
  // The prepared statements are released before the rollback so that none of them is still open on
  // the connection when the walk's uncommitted changes are discarded.
  readRow_.reset();
  updates_.clear();
  if (ownTransaction_) sqlite3_exec(connection_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

RowSnapshot SqliteSource::ReadColumns(const std::vector<FieldInfo>& fields) const {
  // One statement stepped through, one read transaction: no query per record.
  std::string sql = "SELECT " + rowId_;
  for (const FieldInfo& field : fields) sql += ", " + QuoteIdentifier(field.name);
  // Column 0 is the row id, so field i is read from column i + 1.
  Statement all(*connection_, sql + " FROM " + quotedTable_ + orderAscending_);
  RowSnapshot snapshot;
  // Room for every record at once: a list of thousands of records is not copied as it grows.
  Statement count(*connection_, "SELECT count(*) FROM " + quotedTable_);
  if (count.Step()) {
    const auto records = static_cast<size_t>(count.ColumnInteger(0));
    snapshot.ids.reserve(records);
    // Values are stored flat, one record after another: with 3 fields, record r's field i is
    // values[r * 3 + i].
    snapshot.values.reserve(records * fields.size());
  }
  while (all.Step()) {
    snapshot.ids.push_back(all.ColumnInteger(0));
    for (size_t i = 0; i < fields.size(); ++i) {
      snapshot.values.push_back(
          FromStoredValue(fields[i].kind, all.Column(static_cast<int>(i + 1))));
    }
  }
  return snapshot;
}

std::shared_ptr<const RowSnapshot> SqliteSource::ReadAll() {
  if (!shared_) return std::make_shared<RowSnapshot>(ReadColumns(fields_));
  TableCopies& copies = TableCopies::Shared();
  std::shared_ptr<const TableCopy> copy = copies.Find(shared_->file, shared_->token, table_);
  if (!copy) {
    // The whole table, whichever fields this walk wants: the next walk may want others.
    auto taken = std::make_shared<TableCopy>();
    taken->fields = shared_->allFields;
    taken->rows = ReadColumns(taken->fields);
    copies.CountRead();
    copies.Keep(shared_->file, shared_->token, table_, taken);
    copy = std::move(taken);
  }
  // The copy's own records when the walk wants every field (shared, never changed in place).
  if (copy->fields.size() == fields_.size()) {
    // The aliasing shared_ptr points at the copy's rows while keeping the whole copy alive, so no
    // records are copied.
    return std::shared_ptr<const RowSnapshot>(copy, &copy->rows);
  }
  // Only the fields this walk opened with, in their order.
  std::vector<size_t> picked;
  // Example: with copy fields [A, B, C] and walk fields [C, A], picked is [2, 0]. Record 1 then
  // takes values[5] and values[3].
  for (const FieldInfo& field : fields_) {
    for (size_t i = 0; i < copy->fields.size(); ++i) {
      if (copy->fields[i].name == field.name) {
        picked.push_back(i);
        break;
      }
    }
  }
  auto snapshot = std::make_shared<RowSnapshot>();
  snapshot->ids = copy->rows.ids;
  snapshot->values.reserve(snapshot->ids.size() * picked.size());
  const size_t width = copy->fields.size();
  for (size_t record = 0; record < snapshot->ids.size(); ++record) {
    for (const size_t i : picked) snapshot->values.push_back(copy->rows.values[record * width + i]);
  }
  return snapshot;
}

std::optional<RowId> SqliteSource::LastRow() {
  Statement last(*connection_,
                 "SELECT " + rowId_ + " FROM " + quotedTable_ + orderDescending_ + " LIMIT 1");
  if (!last.Step()) return std::nullopt;
  return last.ColumnInteger(0);
}

bool SqliteSource::HasRows() {
  Statement any(*connection_, "SELECT EXISTS (SELECT 1 FROM " + quotedTable_ + ")");
  return any.Step() && any.ColumnInteger(0) != 0;
}

std::vector<FieldValue> SqliteSource::ReadRow(RowId row) {
  if (!readRow_) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < fields_.size(); ++i) {
      sql += (i > 0 ? ", " : "") + QuoteIdentifier(fields_[i].name);
    }
    sql += " FROM " + quotedTable_ + " WHERE " + rowId_ + " = ?1";
    readRow_ = std::make_unique<Statement>(*connection_, sql);
  }
  // The statement is prepared once per source and reset both before and after each use, so it
  // never holds the table open between reads.
  readRow_->Reset();
  readRow_->Bind(1, row);
  if (!readRow_->Step()) {
    readRow_->Reset();
    throw HubError(connection_->displayName(),
                   "a record of table '" + table_ + "' was deleted while it was walked");
  }
  std::vector<FieldValue> values;
  values.reserve(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) {
    values.push_back(FromStoredValue(fields_[i].kind, readRow_->Column(static_cast<int>(i))));
  }
  readRow_->Reset();
  return values;
}

void SqliteSource::StoreRow(RowId row, const std::vector<std::pair<size_t, FieldValue>>& values) {
  std::vector<size_t> columns;
  for (const auto& [column, value] : values) columns.push_back(column);
  // Statements are cached by the exact list of column indexes they set. For example, columns {2,
  // 5} give UPDATE t SET "f2" = ?1, "f5" = ?2 WHERE rowid = ?3, and that statement is reused for
  // every later store of those two fields.
  std::unique_ptr<Statement>& update = updates_[columns];
  if (!update) {
    std::string sql = "UPDATE " + quotedTable_ + " SET ";
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i > 0 ? ", " : "") + QuoteIdentifier(fields_[columns[i]].name) + " = ?" +
             std::to_string(i + 1);
    }
    sql += " WHERE " + rowId_ + " = ?" + std::to_string(columns.size() + 1);
    update = std::make_unique<Statement>(*connection_, sql);
  }
  // The source opens a transaction only when the connection is in autocommit. Inside a caller's
  // transaction it stores into that one, and its own Commit then does nothing. BEGIN IMMEDIATE
  // takes the write lock before the first update.
  if (!ownTransaction_ && sqlite3_get_autocommit(connection_->handle()) != 0) {
    connection_->Execute("BEGIN IMMEDIATE");
    ownTransaction_ = true;
  }
  update->Reset();
  for (size_t i = 0; i < values.size(); ++i)
    update->Bind(static_cast<int>(i + 1), values[i].second);
  update->Bind(static_cast<int>(values.size() + 1), row);
  update->Step();
  update->Reset();
  if (shared_) {
    for (const size_t column : columns) {
      for (size_t i = 0; i < shared_->allFields.size(); ++i) {
        if (shared_->allFields[i].name != fields_[column].name) continue;
        // Each changed field is recorded once, as its index in allFields, for RenewSharedCopy to
        // re-read after the commit.
        if (std::find(changedFields_.begin(), changedFields_.end(), i) == changedFields_.end()) {
          changedFields_.push_back(i);
        }
        break;
      }
    }
  }
}

void SqliteSource::Commit() {
  if (!ownTransaction_) return;
  // The flag is cleared first so that, after a failed COMMIT, the destructor does not roll back a
  // second time.
  ownTransaction_ = false;
  if (sqlite3_exec(connection_->handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string message = sqlite3_errmsg(connection_->handle());
    sqlite3_exec(connection_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    // After a failed save the file's contents no longer match any copy, so every copy of that file
    // is dropped.
    if (shared_) TableCopies::Shared().Forget(shared_->file);
    throw HubError(connection_->displayName(),
                   "cannot save the changes to table '" + table_ + "': " + message);
  }
  if (shared_ && !changedFields_.empty()) RenewSharedCopy();
}

void SqliteSource::RenewSharedCopy() {
  ColumnsRead now;
  now.fields = std::move(changedFields_);
  // A moved-from vector is valid but its contents are unspecified, so clear makes sure the next
  // walk starts with none.
  changedFields_.clear();
  std::vector<FieldInfo> fields;
  for (const size_t i : now.fields) fields.push_back(shared_->allFields[i]);
  try {
    // Only the columns this walk changed are read again, after the commit, in the order they were
    // first stored.
    now.rows = ReadColumns(fields);
  } catch (const HubError&) {
    TableCopies::Shared().Forget(shared_->file);  // the changes are saved; the next walk reads
    return;
  }
  // The copy is handed over with the token it was made under, a fresh token taken from the file as
  // it is now, and the columns just read.
  TableCopies::Shared().Committed(shared_->file, shared_->token, TakeListToken(shared_->file),
                                  table_, now);
}

}  // namespace grd
