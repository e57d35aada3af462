/*
 * Detects a list file's format from its first bytes, opens the matching backend, and builds
 * recordsets over one table of either an SQLite or an Access file. ReadDatabaseFormat reads at
 * most 20 bytes through a non-blocking open. The Database constructor sets exactly one of sqlite_
 * or access_, and Close clears both. OpenRecordset parses the query into a table and an order
 * field, then OpenTable resolves names without regard to case and wraps a SqliteSource or an
 * AccessSource in a Recordset.
 */
#include "stations/database.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "platform/hub_error.h"
#include "platform/normal_file.h"
#include "platform/paths.h"
#include "stations/access_file.h"
#include "stations/access_source.h"
#include "stations/query_text.h"
#include "stations/sqlite_connection.h"
#include "stations/sqlite_source.h"

namespace grd {
namespace {

// Sized explicitly so that the trailing NUL is part of each 16-byte signature.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};
constexpr std::string_view kJetSignature{"Standard Jet DB\0", 16};
constexpr std::string_view kAceSignature{"Standard ACE DB\0", 16};

// The field's name as the file spells it; HubError when the table has none such.
std::string FindField(const std::vector<FieldInfo>& fields, std::string_view name,
                      const std::string& table, const std::string& file) {
  // The first match without regard to case wins, and the file's own spelling is returned so later
  // SQL and lookups use the exact name.
  for (const FieldInfo& field : fields) {
    if (EqualsIgnoringCase(field.name, name)) {
      return field.name;
    }
  }
  throw HubError(file, "field '" + std::string(name) + "' not found in table '" + table + "'");
}

}  // namespace

DatabaseFormat ReadDatabaseFormat(const std::filesystem::path& file,
                                  const std::string& displayName) {
  const std::string name = displayName.empty() ? file.string() : displayName;
  // Never a plain open: a pipe in place of a list would hold the cycle for ever.
  const int fd = OpenNormalFile(file);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return DatabaseFormat::kMissing;
    throw HubError(name, "cannot open: " + OpenFailureText(error));
  }
  // 20 bytes cover both checks: the SQLite header at offset 0 for 16 bytes, and the Jet or ACE
  // signature at offset 4 for 16 bytes.
  char header[20] = {};
  ssize_t got;
  do {
    got = ::pread(fd, header, sizeof header, 0);
  } while (got < 0 && errno == EINTR);
  // errno is saved before close(), which may overwrite it.
  const int error = errno;
  ::close(fd);
  if (got < 0) throw HubError(name, "cannot read: " + OpenFailureText(error));
  const std::string_view bytes(header, static_cast<size_t>(got));
  // A short file gives fewer bytes: a 10-byte file matches neither signature and an empty one
  // gives kUnknown; the Jet check also needs all 20 bytes.
  if (bytes.substr(0, 16) == kSqliteHeader) return DatabaseFormat::kSqlite;
  if (bytes.size() == 20 &&
      (bytes.substr(4) == kJetSignature || bytes.substr(4) == kAceSignature)) {
    return DatabaseFormat::kAccess;
  }
  return DatabaseFormat::kUnknown;
}

// Members are initialised in declaration order, so displayName_ exists for messages and the list
// token is taken before the header is read or SQLite opens the file.
Database::Database(const std::filesystem::path& file, std::string displayName, bool sharedCopies)
    : displayName_(displayName.empty() ? file.string() : std::move(displayName)),
      file_(file),
      token_(sharedCopies && TableCopies::Shared().sharing() ? TakeListToken(file) : std::nullopt),
      format_(ReadDatabaseFormat(file, displayName_)) {
  switch (format_) {
    case DatabaseFormat::kMissing:
      throw HubError(displayName_, "database file not found");
    case DatabaseFormat::kUnknown:
      throw HubError(displayName_, "not an SQLite or Access database");
    case DatabaseFormat::kSqlite:
      sqlite_ = std::make_shared<SqliteConnection>(file, displayName_, false);
      break;
    case DatabaseFormat::kAccess:
      access_ = std::make_shared<AccessFile>(file, displayName_);
      break;
  }
}

Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

void Database::CheckOpen() const {
  if (!sqlite_ && !access_) throw HubError(displayName_, "the database is closed");
}

std::vector<std::string> Database::TableNames() const {
  CheckOpen();
  // Exactly one backend is set while open, so this picks the one that was opened.
  return sqlite_ ? sqlite_->TableNames() : access_->TableNames();
}

Recordset Database::OpenRecordset(std::string_view query) { return OpenRecordset(query, {}); }

Recordset Database::OpenRecordset(std::string_view query,
                                  std::span<const std::string_view> onlyFields) {
  const std::optional<TableQuery> parsed = ParseTableQuery(query);
  if (!parsed) throw HubError(displayName_, "unsupported query \"" + std::string(query) + "\"");
  return OpenTable(parsed->table, parsed->orderBy, onlyFields);
}

Recordset Database::OpenTable(std::string_view table, std::string_view orderBy,
                              std::span<const std::string_view> onlyFields) {
  CheckOpen();
  // The returned name is the file's own spelling and is used for every later lookup.
  const std::optional<std::string> name =
      sqlite_ ? sqlite_->FindTable(table) : access_->FindTable(table);
  if (!name) throw HubError(displayName_, "table '" + std::string(table) + "' not found");

  std::unique_ptr<RowSource> source;
  if (sqlite_) {
    std::vector<FieldInfo> fields = sqlite_->TableFields(*name);
    // The order field is resolved against the full field list, before onlyFields trims it, so a
    // walk can be ordered by a field it does not read; the shared table also keeps every field.
    const std::string order =
        orderBy.empty() ? std::string() : FindField(fields, orderBy, *name, displayName_);
    std::optional<SharedTable> shared;
    if (token_) shared = SharedTable{file_, *token_, fields};
    if (!onlyFields.empty()) {
      // Keeps only fields matching some wanted name: wanted {"id"} on fields Id and Name leaves
      // Id.
      std::erase_if(fields, [&](const FieldInfo& field) {
        return std::none_of(onlyFields.begin(), onlyFields.end(), [&](std::string_view wanted) {
          return EqualsIgnoringCase(field.name, wanted);
        });
      });
    }
    source =
        std::make_unique<SqliteSource>(sqlite_, *name, std::move(fields), order, std::move(shared));
  } else {
    // The order field is checked before the records are read.
    const std::string order =
        orderBy.empty() ? std::string()
                        : FindField(access_->TableFields(*name), orderBy, *name, displayName_);
    // The whole table is read now; the source owns its own copy of the records.
    source = std::make_unique<AccessSource>(access_->ReadTable(*name), order);
  }
  return Recordset(std::move(source), *name, displayName_);
}

// Recordsets keep their own pointer to the connection or their own records, so they can go on
// after this.
void Database::Close() {
  sqlite_.reset();
  access_.reset();
}

}  // namespace grd
