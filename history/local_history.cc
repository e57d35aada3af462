#include "history/local_history.h"

#include <system_error>

#include "platform/hub_error.h"
#include "stations/sqlite_connection.h"

namespace grd {
namespace {

// Times are kept as "YYYY-MM-DD HH:MM:SS" text, which sorts as the times do.
constexpr char kSchema[] = R"(
CREATE TABLE IF NOT EXISTS readings (
  id INTEGER PRIMARY KEY,
  site TEXT NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  field TEXT NOT NULL,
  reported TEXT NOT NULL,
  value_text TEXT NOT NULL,
  value_number REAL,
  cycle TEXT NOT NULL,
  sent INTEGER NOT NULL DEFAULT 1
);
CREATE UNIQUE INDEX IF NOT EXISTS readings_by_field ON readings (kind, name, field, reported);
CREATE INDEX IF NOT EXISTS readings_unsent ON readings (id) WHERE sent = 0;
CREATE TABLE IF NOT EXISTS latest (
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  reported TEXT NOT NULL,
  PRIMARY KEY (kind, name)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS notes (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
)";

constexpr char kRowColumns[] = "site, kind, name, field, reported, value_text, value_number, cycle";

DateTime TimeColumn(const Statement& statement, int index) {
  return DateTime::ParseIso(statement.ColumnText(index)).value_or(DateTime{});
}

HistoryRow RowAt(const Statement& statement, int first) {
  HistoryRow row;
  row.site = statement.ColumnText(first);
  row.kind = statement.ColumnText(first + 1);
  row.name = statement.ColumnText(first + 2);
  row.field = statement.ColumnText(first + 3);
  row.reported = TimeColumn(statement, first + 4);
  row.text = statement.ColumnText(first + 5);
  const FieldValue number = statement.Column(first + 6);
  if (const auto* real = std::get_if<double>(&number)) row.number = *real;
  if (const auto* integer = std::get_if<int64_t>(&number))
    row.number = static_cast<double>(*integer);
  row.cycle = TimeColumn(statement, first + 7);
  return row;
}

// Rolls back a transaction that did not reach its commit.
class Transaction {
 public:
  explicit Transaction(SqliteConnection& db) : db_(db) { db_.Execute("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    db_.Execute("COMMIT");
    done_ = true;
  }

 private:
  SqliteConnection& db_;
  bool done_ = false;
};

}  // namespace

LocalHistory::LocalHistory(const std::filesystem::path& file, std::string displayName,
                           bool readOnly) {
  db_ = std::make_unique<SqliteConnection>(file, std::move(displayName), !readOnly);
  if (readOnly) return;
  db_->Execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  db_->Execute(kSchema);
}

LocalHistory::~LocalHistory() = default;

std::map<std::pair<std::string, std::string>, DateTime> LocalHistory::LatestTimes() {
  std::map<std::pair<std::string, std::string>, DateTime> times;
  Statement select(*db_, "SELECT kind, name, reported FROM latest");
  while (select.Step()) {
    times[{select.ColumnText(0), select.ColumnText(1)}] = TimeColumn(select, 2);
  }
  return times;
}

void LocalHistory::Append(const std::vector<HistoryRow>& rows, bool unsent) {
  if (rows.empty()) return;
  Transaction transaction(*db_);
  Statement insert(*db_, std::string("INSERT OR IGNORE INTO readings (") + kRowColumns +
                             ", sent) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  Statement latest(*db_,
                   "INSERT INTO latest (kind, name, reported) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT (kind, name) DO UPDATE SET reported = excluded.reported");
  // Bindings stay from one row to the next (Rewind keeps them): each value is bound when it
  // changes, the text without a copy, as the rows and these strings outlive the statement's use.
  const HistoryRow* previous = nullptr;
  std::string reported;
  std::string cycle;
  insert.Bind(9, int64_t{unsent ? 0 : 1});
  for (const HistoryRow& row : rows) {
    // The rows of one reading follow each other, and a cycle's rows share its site and time.
    const bool sameReading = previous != nullptr && previous->kind == row.kind &&
                             previous->name == row.name && previous->reported == row.reported;
    if (previous == nullptr || previous->site != row.site) insert.BindText(1, row.site);
    if (previous == nullptr || !(previous->cycle == row.cycle)) {
      cycle = row.cycle.ToIsoText();
      insert.BindText(8, cycle);
    }
    if (!sameReading) {
      reported = row.reported.ToIsoText();
      insert.BindText(2, row.kind);
      insert.BindText(3, row.name);
      insert.BindText(5, reported);
    }
    insert.BindText(4, row.field);
    insert.BindText(6, row.text);
    if (row.number) {
      insert.Bind(7, FieldValue(*row.number));
    } else {
      insert.Bind(7, FieldValue());
    }
    insert.Step();
    insert.Rewind();
    // One note per reading.
    if (!sameReading) {
      latest.BindText(1, row.kind);
      latest.BindText(2, row.name);
      latest.BindText(3, reported);
      latest.Step();
      latest.Reset();
    }
    previous = &row;
  }
  transaction.Commit();
}

std::vector<std::pair<int64_t, HistoryRow>> LocalHistory::Unsent(size_t limit) {
  Statement select(*db_, std::string("SELECT id, ") + kRowColumns +
                             " FROM readings WHERE sent = 0 ORDER BY id LIMIT ?1");
  select.Bind(1, static_cast<int64_t>(limit));
  std::vector<std::pair<int64_t, HistoryRow>> rows;
  while (select.Step()) rows.emplace_back(select.ColumnInteger(0), RowAt(select, 1));
  return rows;
}

void LocalHistory::MarkSentUpTo(int64_t id) {
  Statement mark(*db_, "UPDATE readings SET sent = 1 WHERE sent = 0 AND id <= ?1");
  mark.Bind(1, id);
  mark.Step();
}

std::optional<int64_t> LocalHistory::PruneStep(const DateTime& cutoff, int64_t cursor, int window) {
  Statement look(*db_,
                 "SELECT id, reported, sent FROM readings WHERE id > ?1 ORDER BY id LIMIT ?2");
  look.Bind(1, cursor);
  look.Bind(2, int64_t{window});
  const std::string limit = cutoff.ToIsoText();
  std::vector<int64_t> old;
  int64_t last = cursor;
  bool anyOld = false;
  while (look.Step()) {
    last = look.ColumnInteger(0);
    if (look.ColumnText(1) >= limit) continue;
    anyOld = true;
    if (look.ColumnInteger(2) != 0) old.push_back(last);
  }
  if (!old.empty()) {
    Transaction transaction(*db_);
    Statement remove(*db_, "DELETE FROM readings WHERE id = ?1");
    for (int64_t id : old) {
      remove.Bind(1, id);
      remove.Step();
      remove.Reset();
    }
    transaction.Commit();
  }
  // Rows go in by cycle: a window without an old row means the old rows are behind.
  if (!anyOld || last == cursor) return std::nullopt;
  return last;
}

HistoryStatus LocalHistory::Status() {
  HistoryStatus status;
  Statement count(*db_, "SELECT count(*) FROM readings");
  if (count.Step()) status.rows = count.ColumnInteger(0);
  status.unsent = UnsentCount();
  Statement oldest(*db_, std::string("SELECT ") + kRowColumns +
                             " FROM readings WHERE sent = 0 ORDER BY id LIMIT 1");
  if (oldest.Step()) status.oldestUnsent = RowAt(oldest, 0);
  status.lastSend = Note("last send").value_or("");
  return status;
}

int64_t LocalHistory::UnsentCount() {
  Statement unsent(*db_, "SELECT count(*) FROM readings WHERE sent = 0");
  return unsent.Step() ? unsent.ColumnInteger(0) : 0;
}

void LocalHistory::Query(const HistoryQuery& query, size_t limit,
                         const std::function<void(const HistoryRow&)>& row) {
  std::string sql = std::string("SELECT ") + kRowColumns +
                    " FROM readings WHERE kind = ?1 AND name = ?2 AND (?3 = '' OR field = ?3)"
                    " AND reported >= ?4 AND reported <= ?5 ORDER BY reported, field";
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  Statement select(*db_, sql);
  select.Bind(1, query.kind);
  select.Bind(2, query.name);
  select.Bind(3, query.field);
  select.Bind(4, query.from ? query.from->ToIsoText() : std::string());
  select.Bind(5, query.to ? query.to->ToIsoText() : std::string("9999"));
  while (select.Step()) row(RowAt(select, 0));
}

std::optional<std::string> LocalHistory::Note(const std::string& key) {
  Statement select(*db_, "SELECT value FROM notes WHERE key = ?1");
  select.Bind(1, key);
  if (!select.Step()) return std::nullopt;
  return select.ColumnText(0);
}

void LocalHistory::SetNote(const std::string& key, const std::string& value) {
  Statement set(*db_,
                "INSERT INTO notes (key, value) VALUES (?1, ?2) "
                "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
  set.Bind(1, key);
  set.Bind(2, value);
  set.Step();
}

std::vector<HistoryRow> QueryHistory(const std::filesystem::path& file, const HistoryQuery& query) {
  std::vector<HistoryRow> rows;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return rows;
  LocalHistory history(file, file.string(), true);
  history.Query(query, kMaxQueryRows, [&](const HistoryRow& row) { rows.push_back(row); });
  return rows;
}

}  // namespace grd
