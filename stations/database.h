// The database access component: every list database the hub reads or updates goes through it.
//
// A Database is opened by the content of its file: an SQLite file is read and updated, an Access
// file (Jet 3, Jet 4, ACE) is only read. A Recordset walks one table, in table order or ordered by
// one field, as a snapshot of its records and their values taken by one read when it is first
// needed (MoveLast alone reads only the last record); table and field names
// match without regard to case. Every failure is a HubError naming the file (the display name),
// and the table and field where there is one.
//
// Changes: Set keeps assigned values pending on the current record; the next move (MoveNext,
// MoveFirst, MoveLast) or Close stores them with one UPDATE of that record. A walk is one
// transaction, begun by its first store and committed by Close or by the recordset's
// destruction. A recordset destroyed while an exception unwinds the stack (an abandoned walk)
// commits the records already moved past and drops the pending changes of the current one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stations/column_kind.h"
#include "stations/field_value.h"
#include "stations/row_source.h"
#include "stations/table_copies.h"

namespace grd {

class AccessFile;
class RowSource;
class SqliteConnection;

enum class DatabaseFormat { kMissing, kSqlite, kAccess, kUnknown };

// What a file holds, by its first bytes: "SQLite format 3\0", or the Jet/ACE signature.
// kMissing when nothing is there; HubError (naming displayName, else the path) with the real
// cause when it cannot be opened or read, or is no normal file. Never blocks on the open.
DatabaseFormat ReadDatabaseFormat(const std::filesystem::path& file,
                                  const std::string& displayName = {});

class Recordset {
 public:
  Recordset(Recordset&& other) noexcept;
  Recordset& operator=(Recordset&& other) noexcept;
  ~Recordset();

  // To the first record; HubError "table 'T' has no records" when there is none.
  void MoveFirst();
  // To the next record, or past the last one (eof() becomes true); HubError when already past.
  void MoveNext();
  // To the last record (one query, without walking the others); HubError on an empty table.
  void MoveLast();
  // True past the last record, and on an empty table. A fresh recordset stands on the first.
  bool eof() const;

  // The current record's value of a field; HubError for an unknown field or past the end.
  FieldValue Get(std::string_view field) const;
  // Assigns a field of the current record, converted for its declared type (see column_kind.h);
  // HubError for an unknown field, a value that does not convert, an Access file, or past the end.
  void Set(std::string_view field, FieldValue value);
  // Stores pending changes and ends the walk's transaction. Later calls do nothing; any other
  // use of a closed recordset is a HubError.
  void Close();
  // Every record with its values, in walk order, as the recordset's snapshot holds them (read
  // once, maybe shared with other walks); the recordset is closed. For readers that hand the
  // records on.
  std::shared_ptr<const RowSnapshot> TakeAll();

  // The table's name and fields as the file spells them, and values by field index.
  const std::string& table() const;
  const std::vector<FieldInfo>& fields() const;
  FieldValue GetAt(size_t index) const;

 private:
  friend class Database;
  struct Walk;
  Recordset(std::unique_ptr<RowSource> source, std::string table, std::string file);
  void Finish() noexcept;

  std::unique_ptr<Walk> walk_;
};

class Database {
 public:
  // Opens an existing file. displayName names it in messages (the Windows-form path); empty
  // means the host path. HubError for a missing file or one of neither format. With
  // sharedCopies (the working lists), walks in table order of an SQLite file that vouches for
  // itself take their records from the copies every walk shares (see table_copies.h).
  explicit Database(const std::filesystem::path& file, std::string displayName = {},
                    bool sharedCopies = false);
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  DatabaseFormat format() const { return format_; }
  bool readOnly() const { return format_ == DatabaseFormat::kAccess; }
  const std::string& displayName() const { return displayName_; }

  // The user tables, in the file's order.
  std::vector<std::string> TableNames() const;

  // "SELECT * FROM <table>" or "SELECT * FROM <table> ORDER BY <field>" (see query_text.h);
  // HubError "unsupported query" for any other text.
  Recordset OpenRecordset(std::string_view query);
  // The same for a walk that only reads: only the fields named (any letter case) are taken from
  // an SQLite file, so a wide table costs what those fields cost. A field not named reads as one
  // the table does not have.
  Recordset OpenRecordset(std::string_view query, std::span<const std::string_view> onlyFields);
  // The same by names: orderBy empty walks the table in table order.
  Recordset OpenTable(std::string_view table, std::string_view orderBy = {},
                      std::span<const std::string_view> onlyFields = {});

  // Lets the file go; recordsets still open keep it until they close.
  void Close();

 private:
  void CheckOpen() const;

  std::string displayName_;
  std::filesystem::path file_;
  std::optional<ListFileToken> token_;  // taken before SQLite read anything of the file
  DatabaseFormat format_ = DatabaseFormat::kUnknown;
  std::shared_ptr<SqliteConnection> sqlite_;
  std::shared_ptr<AccessFile> access_;
};

}  // namespace grd
