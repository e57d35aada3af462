/*
 * Opens an Access file with libmdb and turns its user tables into FieldInfo lists and rows of
 * FieldValue. Handle owns the libmdb handle and finds catalog entries by name without regard to
 * case. ReadTable reads a table's definition, binds a text buffer for each Boolean column, then
 * fetches records one at a time. Each column is decoded from the raw bytes libmdb leaves in its
 * page buffer at that column's offset; libmdb's own converters are used only for Numeric and text
 * columns.
 */
#include "stations/access_file.h"

// libmdb's header needs glib's C++ parts declared first.
#include <glib.h>
#include <mdbtools.h>

#include <charconv>
#include <cstring>

#include "platform/hub_error.h"
#include "platform/paths.h"

namespace grd {
namespace {

// These deleters return libmdb's and glib's allocations to their own free functions, so a throw
// between reading and using them leaks nothing.
struct TableDeleter {
  void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};
using TablePtr = std::unique_ptr<MdbTableDef, TableDeleter>;

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

MdbColumn* ColumnAt(MdbTableDef* table, unsigned index) {
  return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, index));
}

// The catalog also lists other kinds of objects and the system tables; an entry passes only if it
// is a table that libmdb counts as a user table.
bool IsUserTable(MdbCatalogEntry* entry) {
  return entry->object_type == MDB_TABLE && mdb_is_user_table(entry);
}

// The SQL type a column is imported as; its kind decides how assigned values convert.
const char* DeclaredType(int accessType) {
  switch (accessType) {
    case MDB_BOOL:
      return "BOOLEAN";
    case MDB_BYTE:
      return "BYTE";
    case MDB_INT:
      return "SMALLINT";
    case MDB_LONGINT:
      return "INTEGER";
    case MDB_MONEY:
      return "CURRENCY";
    case MDB_FLOAT:
      return "FLOAT";
    case MDB_DOUBLE:
      return "DOUBLE";
    case MDB_DATETIME:
      return "DATETIME";
    case MDB_NUMERIC:
      return "NUMERIC";
    case MDB_TEXT:
    case MDB_MEMO:  // not "MEMO": SQLite would give that column numeric affinity
    case MDB_REPID:
      return "TEXT";
    // Binary, OLE Object, Attachment and any type not listed are declared BLOB.
    default:
      return "BLOB";
  }
}

// Builds the value from the highest byte down: bytes {0x34, 0x12} with size 2 give 0x1234.
uint64_t LittleEndian(const unsigned char* bytes, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

double DoubleFromBytes(const unsigned char* bytes) {
  const uint64_t bits = LittleEndian(bytes, 8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double SingleFromBytes(const unsigned char* bytes) {
  const auto bits = static_cast<uint32_t>(LittleEndian(bytes, 4));
  float single;
  std::memcpy(&single, &bits, sizeof single);
  // Through its shortest decimal, so that a Single 0.1 reads as the real 0.1.
  char text[64];
  // The float nearest 0.1 widens to 0.100000001490116..., but its shortest text is "0.1", which
  // parses to the double 0.1; if parsing fails, value keeps the widened single.
  const auto written = std::to_chars(text, text + sizeof text, single);
  double value = single;
  std::from_chars(text, written.ptr, value);
  return value;
}

FieldValue RealFromLibraryText(const char* text) {
  std::string number = text != nullptr ? text : "";
  for (char& c : number) {
    if (c == ',') c = '.';  // in case the library formatted it through the locale
  }
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A null text, or text with anything left over such as "12.5x", gives null rather than a partial
  // number.
  if (error != std::errc() || end != number.data() + number.size()) return {};
  return value;
}

FieldValue TextValue(GText text) {
  // A null pointer from libmdb and an empty text both become null.
  if (!text || *text == '\0') return {};
  return std::string(text.get());
}

// The current record's value of one column, right after mdb_fetch_row.
FieldValue DecodeColumn(MdbHandle* mdb, MdbColumn* column, const char* boolText) {
  // The bound buffer holds libmdb's text, which the constructor set to digits, so only a leading
  // '1' reads as 1.
  if (column->col_type == MDB_BOOL) return int64_t{boolText != nullptr && boolText[0] == '1'};
  const int start = column->cur_value_start;
  const int size = column->cur_value_len;
  // A zero length (a null field) or a range past the page buffer reads as null, so the byte reads
  // below stay inside pg_buf.
  if (size <= 0 || start < 0 || start + size > static_cast<int>(sizeof mdb->pg_buf)) return {};
  const unsigned char* bytes = mdb->pg_buf + start;
  switch (column->col_type) {
    case MDB_BYTE:
      return int64_t{bytes[0]};
    case MDB_INT:
      if (size < 2) return {};
      return int64_t{static_cast<int16_t>(LittleEndian(bytes, 2))};
    case MDB_LONGINT:
      if (size < 4) return {};
      return int64_t{static_cast<int32_t>(LittleEndian(bytes, 4))};
    case MDB_MONEY:
      if (size < 8) return {};
      // The cast to int64_t before dividing keeps negative amounts signed: a stored 123450 gives
      // 12.345.
      return static_cast<double>(static_cast<int64_t>(LittleEndian(bytes, 8))) / 10000.0;
    case MDB_FLOAT:
      if (size < 4) return {};
      return SingleFromBytes(bytes);
    case MDB_DOUBLE:
      if (size < 8) return {};
      return DoubleFromBytes(bytes);
    case MDB_DATETIME: {
      if (size < 8) return {};
      const double serial = DoubleFromBytes(bytes);
      // A serial that DateFromSerial cannot turn into a date is kept as its number rather than
      // lost.
      if (std::optional<DateTime> time = DateFromSerial(serial)) return *time;
      return serial;
    }
    case MDB_NUMERIC:
      // Numeric goes through libmdb's text, using the column's scale and precision, and that text
      // is parsed back without the locale.
      return RealFromLibraryText(
          GText(mdb_numeric_to_string(mdb, start, column->col_scale, column->col_prec)).get());
    case MDB_TEXT:
    case MDB_MEMO:
    case MDB_REPID:
      return TextValue(GText(mdb_col_to_string(mdb, mdb->pg_buf, start, column->col_type, size)));
    case MDB_BINARY:
      // The length is known, so bytes are copied as they stand, zero bytes included.
      return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    default:
      return {};
  }
}

// Gives one FieldInfo per column, in column order. The kind comes from the declared SQL type, so
// it matches how the import converts values later.
std::vector<FieldInfo> FieldsOf(MdbTableDef* table) {
  std::vector<FieldInfo> fields;
  for (unsigned i = 0; i < table->num_cols; ++i) {
    MdbColumn* column = ColumnAt(table, i);
    FieldInfo field{column->name, DeclaredType(column->col_type)};
    field.kind = KindOfDeclaredType(field.declaredType);
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace

// Keeps the libmdb types out of the header. Because handle_ is already built, the handle is closed
// even when the AccessFile constructor throws after mdb_open.
struct AccessFile::Handle {
  MdbHandle* mdb = nullptr;
  ~Handle() {
    if (mdb != nullptr) mdb_close(mdb);
  }

  // A linear scan of the catalog that returns the first user table whose name matches, or null
  // when none does.
  MdbCatalogEntry* Entry(std::string_view name) const {
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
      auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
      if (IsUserTable(entry) && EqualsIgnoringCase(entry->object_name, name)) {
        return entry;
      }
    }
    return nullptr;
  }

  TablePtr Read(const std::string& name, const std::string& displayName) const {
    MdbCatalogEntry* entry = Entry(name);
    // A missing name and a table libmdb cannot read end in the same HubError.
    TablePtr table(entry != nullptr ? mdb_read_table(entry) : nullptr);
    if (!table) throw HubError(displayName, "cannot read table '" + name + "'");
    // The columns are read before returning, since callers walk num_cols and the columns array.
    mdb_read_columns(table.get());
    return table;
  }
};

AccessFile::AccessFile(const std::filesystem::path& file, std::string displayName)
    : handle_(std::make_unique<Handle>()), displayName_(std::move(displayName)) {
  handle_->mdb = mdb_open(file.c_str(), MDB_NOFLAGS);
  // Only the table part of the catalog is read, and only once; TableNames and Entry both scan it.
  if (handle_->mdb == nullptr || mdb_read_catalog(handle_->mdb, MDB_TABLE) == nullptr) {
    throw HubError(displayName_, "cannot read the Access database");
  }
  // Makes libmdb write Booleans as 1 and 0 into the bound buffers, which DecodeColumn checks.
  mdb_set_boolean_fmt_numbers(handle_->mdb);
}

AccessFile::~AccessFile() = default;

std::vector<std::string> AccessFile::TableNames() const {
  std::vector<std::string> names;
  MdbHandle* mdb = handle_->mdb;
  for (unsigned i = 0; i < mdb->num_catalog; ++i) {
    auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
    if (IsUserTable(entry)) names.emplace_back(entry->object_name);
  }
  return names;
}

// Returns the catalog's spelling, so the table is read and later created under the file's own
// name.
std::optional<std::string> AccessFile::FindTable(std::string_view name) const {
  MdbCatalogEntry* entry = handle_->Entry(name);
  if (entry == nullptr) return std::nullopt;
  return std::string(entry->object_name);
}

std::vector<FieldInfo> AccessFile::TableFields(const std::string& name) const {
  return FieldsOf(handle_->Read(name, displayName_).get());
}

AccessTable AccessFile::ReadTable(const std::string& name) const {
  MdbHandle* mdb = handle_->mdb;
  TablePtr table = handle_->Read(name, displayName_);
  AccessTable result{name, FieldsOf(table.get()), {}, {}};

  // Booleans live in the record's null mask; libmdb gives them only through a bound buffer.
  const unsigned count = table->num_cols;
  std::vector<std::vector<char>> boolBuffers(count);
  for (unsigned i = 0; i < count; ++i) {
    const int type = ColumnAt(table.get(), i)->col_type;
    if (type == MDB_BOOL) {
      // Each buffer is zero-filled and one byte longer than bind_size, so the bound text always
      // ends in a zero.
      boolBuffers[i].assign(mdb->bind_size + 1, '\0');
      // mdb_bind_column numbers columns from 1, hence i + 1.
      mdb_bind_column(table.get(), static_cast<int>(i + 1), boolBuffers[i].data(), nullptr);
    } else if (type == MDB_OLE || type == MDB_COMPLEX) {
      // These fields stay in fields; DecodeColumn's default case reads them as null.
      result.unreadFields.push_back(result.fields[i].name);
    }
  }

  // Starts the fetch loop at the first record.
  mdb_rewind_table(table.get());
  while (mdb_fetch_row(table.get())) {
    std::vector<FieldValue> row;
    row.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      // Only Boolean columns have a buffer; every other column passes null and is decoded from the
      // page.
      const char* boolText = boolBuffers[i].empty() ? nullptr : boolBuffers[i].data();
      row.push_back(DecodeColumn(mdb, ColumnAt(table.get(), i), boolText));
    }
    result.rows.push_back(std::move(row));
  }
  return result;
}

}  // namespace grd
