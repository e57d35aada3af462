#include "loggers/newest_log_row.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "platform/file_identity.h"
#include "platform/hub_error.h"
#include "platform/paths.h"
#include "stations/database.h"
#include "stations/list_database.h"
#include "stations/sqlite_connection.h"

namespace grd {
namespace {

// Enough for every logger of a site a hundred times the utility's size.
constexpr size_t kMostKeptFiles = 4096;
// Table definitions met, with the fields asked of them: a site has a few.
constexpr size_t kMostShapes = 64;
// Folders of logger databases listed at once: a site has one or two.
constexpr size_t kMostListedFolders = 16;
// The files SQLite keeps beside a database whose changes its time and size may not show yet.
constexpr std::string_view kCompanionSuffixes[] = {"-wal", "-journal", "-shm"};

// Where SQLite keeps a database's companions: beside the file itself, so beside the file a link
// leads to. Nothing when a link leads nowhere.
std::optional<std::filesystem::path> CompanionFolderFile(const std::filesystem::path& host) {
  struct stat info;
  if (::lstat(host.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return host;
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(host, error);
  if (error) return std::nullopt;
  return real;
}

// An SQLite file with a journal or write-ahead log beside it may hold changes its own time and
// size do not show. A file whose companions cannot be looked for counts as having one.
bool HasSqliteCompanion(const std::filesystem::path& host) {
  const std::optional<std::filesystem::path> real = CompanionFolderFile(host);
  if (!real) return true;
  struct stat info;
  for (const std::string_view suffix : kCompanionSuffixes) {
    if (::stat((real->string() + std::string(suffix)).c_str(), &info) == 0) return true;
  }
  return false;
}

// The files of one folder that have a journal or write-ahead log beside them, as the folder was
// listed once in a pass over many databases in it; a folder listed anew each pass.
class CompanionListing {
 public:
  // Whether `host`, a file of the folder `folder`, had a companion at the listing of this pass;
  // nothing when the folder cannot be listed or the name may be a link (whose companions lie
  // beside the file it leads to).
  std::optional<bool> Has(const std::string& folder, const std::string& name, uint64_t pass) {
    std::lock_guard lock(mutex_);
    if (listings_.size() >= kMostListedFolders && listings_.count(folder) == 0) listings_.clear();
    Listing& listing = listings_[folder];
    if (listing.pass != pass) listing = Listing{pass, List(folder)};
    if (!listing.names) return std::nullopt;
    if (listing.names->links.count(name) > 0) return std::nullopt;
    return listing.names->companions.count(name) > 0;
  }

 private:
  struct Names {
    std::set<std::string> companions;  // files with a companion
    std::set<std::string> links;       // entries that are links, or may be
  };
  struct Listing {
    uint64_t pass = 0;
    std::optional<Names> names;
  };

  static std::optional<Names> List(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    Names names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) names.links.emplace(name);
      for (const std::string_view suffix : kCompanionSuffixes) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
          names.companions.emplace(name.substr(0, name.size() - suffix.size()));
        }
      }
    }
    ::closedir(dir);
    return names;
  }

  std::mutex mutex_;
  std::map<std::string, Listing> listings_;
};

CompanionListing& Companions() {
  static CompanionListing companions;
  return companions;
}

// What was read from a logger database: the query's fields and their values in its newest row.
struct KeptRow {
  FileIdentity identity;
  std::string query;  // table, order and fields, so another question of the same file reads anew
  std::vector<FieldValue> values;
};

class NewestRowCache {
 public:
  std::optional<std::vector<FieldValue>> Find(const std::string& host, const FileIdentity& identity,
                                              const std::string& query) {
    std::lock_guard lock(mutex_);
    auto it = rows_.find(host);
    if (it == rows_.end() || !(it->second.identity == identity) || it->second.query != query) {
      return std::nullopt;
    }
    return it->second.values;
  }

  void Keep(const std::string& host, KeptRow row) {
    std::lock_guard lock(mutex_);
    if (rows_.size() >= kMostKeptFiles && rows_.count(host) == 0) rows_.clear();
    rows_[host] = std::move(row);
  }

  void Forget(const std::string& host) {
    std::lock_guard lock(mutex_);
    rows_.erase(host);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, KeptRow> rows_;  // by host path
};

NewestRowCache& Cache() {
  static NewestRowCache cache;
  return cache;
}

std::string QueryKey(std::string_view table, std::string_view orderBy,
                     const std::vector<std::string>& fields) {
  std::string key = std::string(table) + '\n' + std::string(orderBy);
  for (const std::string& field : fields) {
    key += '\n';
    for (char c : field) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

// ---- The question put to an SQLite file ----

// The newest-row question for tables of one definition: the statement's text, which selects
// only the fields asked, and the kinds of their columns. Nothing when the table cannot answer it
// (a field it lacks, or fields named like every alias of the row id).
struct Question {
  std::string sql;
  std::vector<ColumnKind> kinds;
};

std::optional<Question> MakeQuestion(SqliteConnection& connection, const std::string& table,
                                     std::string_view orderBy,
                                     const std::vector<std::string>& fields) {
  const std::vector<FieldInfo> columns = connection.TableFields(table);
  const auto find = [&columns](std::string_view name) -> const FieldInfo* {
    for (const FieldInfo& column : columns) {
      if (EqualsIgnoringCase(column.name, name)) return &column;
    }
    return nullptr;
  };
  // Ties of the order keep table order: the row id breaks them, as a walk of the table does.
  const char* rowId = nullptr;
  for (const char* alias : {"rowid", "_rowid_", "oid"}) {
    if (find(alias) == nullptr) {
      rowId = alias;
      break;
    }
  }
  const FieldInfo* order = find(orderBy);
  if (rowId == nullptr || order == nullptr) return std::nullopt;
  Question question;
  question.sql = "SELECT ";
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldInfo* field = find(fields[i]);
    if (field == nullptr) return std::nullopt;
    question.sql += (i > 0 ? ", " : "") + QuoteIdentifier(field->name);
    question.kinds.push_back(field->kind);
  }
  question.sql += " FROM " + QuoteIdentifier(table) + " ORDER BY " + QuoteIdentifier(order->name) +
                  " DESC, " + rowId + " DESC LIMIT 1";
  return question;
}

// Questions by the table's definition (as the file keeps it) and the question's key: a thousand
// logger databases of one definition share one, so the definition's fields are looked up once.
class Questions {
 public:
  std::optional<Question> Find(const std::string& key, bool& known) {
    std::lock_guard lock(mutex_);
    auto it = questions_.find(key);
    known = it != questions_.end();
    return known ? it->second : std::nullopt;
  }
  void Keep(const std::string& key, const std::optional<Question>& question) {
    std::lock_guard lock(mutex_);
    if (questions_.size() >= kMostShapes) questions_.clear();
    questions_[key] = question;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::optional<Question>> questions_;
};

Questions& KnownQuestions() {
  static Questions questions;
  return questions;
}

// The newest row of an SQLite file with two statements: the table's definition, then the
// question made for it. Nothing when the file cannot answer (no such table, a field it lacks, no
// records): the access component then reads it and says why.
std::optional<std::vector<FieldValue>> ReadNewestSqliteRow(
    const std::filesystem::path& host, const std::string& windowsPath, std::string_view table,
    std::string_view orderBy, const std::vector<std::string>& fields, const std::string& query) {
  SqliteConnection connection(host, windowsPath, false);
  Statement definition(connection,
                       "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                       "COLLATE NOCASE");
  definition.Bind(1, std::string(table));
  if (!definition.Step()) return std::nullopt;
  const std::string name = definition.ColumnText(0);
  const std::string key = name + '\n' + definition.ColumnText(1) + '\n' + query;
  bool known = false;
  std::optional<Question> question = KnownQuestions().Find(key, known);
  if (!known) {
    question = MakeQuestion(connection, name, orderBy, fields);
    KnownQuestions().Keep(key, question);
  }
  if (!question) return std::nullopt;
  Statement newest(connection, question->sql);
  if (!newest.Step()) return std::nullopt;
  std::vector<FieldValue> values;
  values.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    values.push_back(FromStoredValue(question->kinds[i], newest.Column(static_cast<int>(i))));
  }
  return values;
}

// The newest row through the access component: Access files, and the messages of every failure.
std::vector<FieldValue> ReadNewestRecord(const SiteContext& site, const std::string& windowsPath,
                                         std::string_view table, std::string_view orderBy,
                                         const std::vector<std::string>& fields, bool& access) {
  Database database = OpenDatabase(site, windowsPath);
  Recordset records = database.OpenRecordset("SELECT * FROM " + std::string(table) + " ORDER BY " +
                                             std::string(orderBy));
  records.MoveLast();
  std::vector<FieldValue> values;
  values.reserve(fields.size());
  for (const std::string& field : fields) values.push_back(records.Get(field));
  records.Close();
  access = database.format() == DatabaseFormat::kAccess;
  database.Close();
  return values;
}

}  // namespace

std::string LoggerDatabasePath(const SiteContext& site, std::string_view fileStem) {
  return site.workDir + "\\logger\\" + std::string(fileStem) + "D.mdb";
}

namespace {

// ReadNewestRow, with `guess` for where the file lies: taken when a file is there by exactly that
// name (as Resolve takes the exact name first), else Resolve decides.
// `pass`: the pass over many databases that the guess was made in; within it, the guess's folder
// is listed once for companions instead of asking for each file's.
std::vector<FieldValue> NewestRow(const SiteContext& site, const std::string& windowsPath,
                                  std::string_view table, std::string_view orderBy,
                                  const std::vector<std::string>& fields,
                                  std::optional<std::filesystem::path> guess,
                                  const PathResolver::Pass* pass = nullptr) {
  std::optional<FileIdentity> before;
  if (guess) before = IdentityOf(*guess);
  const std::filesystem::path host = before ? *guess : site.paths().Resolve(windowsPath);
  std::optional<bool> listed;
  if (before && pass) {
    listed = Companions().Has(host.parent_path().string(), host.filename().string(), pass->id());
  }
  if (!before) before = IdentityOf(host);
  const std::string hostKey = host.string();
  const std::string query = QueryKey(table, orderBy, fields);
  const bool settled = before && before->Settled();  // judged before the read
  const bool companion = listed ? *listed : HasSqliteCompanion(host);
  if (before && !companion) {
    if (auto kept = Cache().Find(hostKey, *before, query)) return std::move(*kept);
  }

  std::optional<std::vector<FieldValue>> values;
  bool access = false;
  if (before && ReadDatabaseFormat(host, windowsPath) == DatabaseFormat::kSqlite) {
    values = ReadNewestSqliteRow(host, windowsPath, table, orderBy, fields, query);
  }
  if (!values) values = ReadNewestRecord(site, windowsPath, table, orderBy, fields, access);

  // Kept only when the file is the same before and after the read (a file replaced meanwhile may
  // have given the values of either) and its time vouches for its content. The mirror replaces
  // logger databases whole, so an unchanged file is not read again in the second pass or the
  // next minute.
  const bool keepable = access || !(companion || HasSqliteCompanion(host));
  if (keepable && settled && IdentityOf(host) == before) {
    Cache().Keep(hostKey, KeptRow{*before, query, *values});
  } else {
    Cache().Forget(hostKey);
  }
  return std::move(*values);
}

}  // namespace

std::vector<FieldValue> ReadNewestRow(const SiteContext& site, const std::string& windowsPath,
                                      std::string_view table, std::string_view orderBy,
                                      const std::vector<std::string>& fields) {
  return NewestRow(site, windowsPath, table, orderBy, fields, std::nullopt);
}

std::vector<FieldValue> LastLogValues(const SiteContext& site, std::string_view fileStem,
                                      const std::vector<std::string>& fields,
                                      const PathResolver::Pass* pass) {
  std::optional<std::filesystem::path> guess;
  if (pass) {
    try {
      const PathResolver::Location at =
          site.paths().Locate(site.workDir + "\\logger\\", std::string(fileStem) + "D.mdb", *pass);
      if (at.found && at.openConfirms) guess = at.host;
    } catch (const HubError&) {  // Resolve says so again
    }
  }
  return NewestRow(site, LoggerDatabasePath(site, fileStem), "Log", "TIME", fields, guess, pass);
}

FieldValue LastLogValue(const SiteContext& site, std::string_view fileStem,
                        std::string_view fieldName) {
  return LastLogValues(site, fileStem, {std::string(fieldName)}).front();
}

}  // namespace grd
