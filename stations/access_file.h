// A Microsoft Access file (Jet 3, Jet 4, ACE) read through libmdb, read-only.
//
// Values come from the raw bytes of each record, not from libmdb's text, which goes through the
// process locale and misreads dates outside 1899..4637:
//   Byte, Integer, Long     -> integer
//   Boolean                 -> integer 1 (Yes) or 0 (No)
//   Currency                -> real (the stored count of ten-thousandths / 10000)
//   Single, Double          -> real (a Single as its shortest decimal, so 0.1 stays 0.1)
//   DateTime                -> DateTime (a serial outside the years 100..9999 -> its real)
//   Numeric (Decimal)       -> real
//   Text, Memo, Replication -> UTF-8 text; a zero-length text reads as null, because libmdb
//                              reports it alike
//   Binary                  -> its bytes as text
//   OLE Object, Attachment  -> null (not read)
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stations/row_source.h"

namespace grd {

struct AccessTable {
  std::string name;
  // Each field's declared type is the SQL type it is imported as (DOUBLE, DATETIME, TEXT, ...).
  std::vector<FieldInfo> fields;
  std::vector<std::vector<FieldValue>> rows;  // in table order
  std::vector<std::string> unreadFields;      // OLE Object and Attachment fields, read as null
};

class AccessFile {
 public:
  // Throws HubError when libmdb cannot open the file.
  AccessFile(const std::filesystem::path& file, std::string displayName);
  ~AccessFile();
  AccessFile(const AccessFile&) = delete;
  AccessFile& operator=(const AccessFile&) = delete;

  const std::string& displayName() const { return displayName_; }

  // The user tables (no system tables), in catalog order.
  std::vector<std::string> TableNames() const;
  // The table's name as the file spells it, matched without regard to case.
  std::optional<std::string> FindTable(std::string_view name) const;
  // The fields of a table, without reading its records.
  std::vector<FieldInfo> TableFields(const std::string& name) const;
  // A whole table: fields and every record. The name must be one FindTable gave.
  AccessTable ReadTable(const std::string& name) const;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string displayName_;
};

}  // namespace grd
