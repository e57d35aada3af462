#include "loggers/newest_log_row.h"

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/file_identity.h"
#include "platform/paths.h"
#include "stations/database.h"
#include "stations/list_database.h"

namespace grd {
namespace {

// Enough for every logger of a site a hundred times the utility's size.
constexpr size_t kMostKeptFiles = 4096;

// An SQLite file with a journal or write-ahead log beside it may hold changes its own time and
// size do not show.
bool HasSqliteCompanion(const std::filesystem::path& host) {
  struct stat info;
  for (const char* suffix : {"-wal", "-journal"}) {
    if (::stat((host.string() + suffix).c_str(), &info) == 0) return true;
  }
  return false;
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

}  // namespace

std::string LoggerDatabasePath(const SiteContext& site, std::string_view fileStem) {
  return site.workDir + "\\logger\\" + std::string(fileStem) + "D.mdb";
}

std::vector<FieldValue> ReadNewestRow(const SiteContext& site, const std::string& windowsPath,
                                      std::string_view table, std::string_view orderBy,
                                      const std::vector<std::string>& fields) {
  const std::filesystem::path host = site.paths().Resolve(windowsPath);
  const std::string hostKey = host.string();
  const std::string query = QueryKey(table, orderBy, fields);
  const std::optional<FileIdentity> before = IdentityOf(host);
  const bool settled = before && before->Settled();  // judged before the read
  const bool companion = HasSqliteCompanion(host);
  if (before && !companion) {
    if (auto kept = Cache().Find(hostKey, *before, query)) return std::move(*kept);
  }

  Database database = OpenDatabase(site, windowsPath);
  Recordset records = database.OpenRecordset("SELECT * FROM " + std::string(table) + " ORDER BY " +
                                             std::string(orderBy));
  records.MoveLast();
  std::vector<FieldValue> values;
  values.reserve(fields.size());
  for (const std::string& field : fields) values.push_back(records.Get(field));
  records.Close();
  const bool access = database.format() == DatabaseFormat::kAccess;
  database.Close();

  // Kept only when the file is the same before and after the read (a file replaced meanwhile may
  // have given the values of either) and its time vouches for its content. The mirror replaces
  // logger databases whole, so an unchanged file is not read again in the second pass or the
  // next minute.
  const bool keepable = access || !(companion || HasSqliteCompanion(host));
  if (keepable && settled && IdentityOf(host) == before) {
    Cache().Keep(hostKey, KeptRow{*before, query, values});
  } else {
    Cache().Forget(hostKey);
  }
  return values;
}

std::vector<FieldValue> LastLogValues(const SiteContext& site, std::string_view fileStem,
                                      const std::vector<std::string>& fields) {
  return ReadNewestRow(site, LoggerDatabasePath(site, fileStem), "Log", "TIME", fields);
}

FieldValue LastLogValue(const SiteContext& site, std::string_view fileStem,
                        std::string_view fieldName) {
  return LastLogValues(site, fileStem, {std::string(fieldName)}).front();
}

}  // namespace grd
