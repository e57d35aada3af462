#include "history/local_history.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <tuple>

#include "platform/hub_error.h"
#include "stations/sqlite_connection.h"

namespace grd {
namespace {

// A reading is one row: its values as a JSON object, field -> [text as stored, number or null],
// so a cycle appends one row per station or logger that reported. Rows are kept by the minute they
// were reported in, then thing and time: a cycle's rows go in together at the newest end of the
// file instead of one place per thing, so an append writes a few pages however large the file
// has grown, and the oldest minutes are pruned from the other end. A query for one thing looks
// into each minute it spans. The view history_rows shows the rows a value a row, with the
// columns of the server's table.
constexpr char kSchema[] = R"(
CREATE TABLE IF NOT EXISTS things (
  id INTEGER PRIMARY KEY,
  site TEXT NOT NULL,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  UNIQUE (kind, name, site)
);
CREATE TABLE IF NOT EXISTS readings (
  minute INTEGER NOT NULL,
  thing INTEGER NOT NULL,
  reported INTEGER NOT NULL,
  cycle INTEGER NOT NULL,
  vals TEXT NOT NULL,
  PRIMARY KEY (minute, thing, reported)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS unsent (
  id INTEGER PRIMARY KEY,
  minute INTEGER NOT NULL,
  thing INTEGER NOT NULL,
  reported INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS notes (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE VIEW IF NOT EXISTS history_rows AS
  SELECT t.site, t.kind, t.name, j.key AS field, datetime(r.reported, 'unixepoch') AS reported,
         json_extract(j.value, '$[0]') AS value_text, json_extract(j.value, '$[1]') AS value_number,
         datetime(r.cycle, 'unixepoch') AS cycle
  FROM readings r JOIN things t ON t.id = r.thing, json_each(r.vals) j;
)";

// The columns of a HistoryRow, from readings r with its values j, joined with things t.
constexpr char kRowColumns[] =
    "t.site, t.kind, t.name, j.key, r.reported, json_extract(j.value, '$[0]'), "
    "json_extract(j.value, '$[1]'), r.cycle";

// A reading's values as the JSON object kept in readings.vals.
void ValuesJson(const std::vector<ListValue>& values, std::string& out) {
  out.clear();
  out += '{';
  auto text = [&out](std::string_view value) {
    out += '"';
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (byte < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
      } else {
        out += c;
      }
    }
    out += '"';
  };
  for (const ListValue& value : values) {
    if (out.size() > 1) out += ',';
    text(value.field);
    out += ":[";
    text(value.text);
    out += ',';
    if (value.number && std::isfinite(*value.number)) {
      char number[32];
      const auto end = std::to_chars(number, number + sizeof number, *value.number).ptr;
      out.append(number, end);
    } else {
      out += "null";
    }
    out += ']';
  }
  out += '}';
}

int64_t Day0() {
  static const int64_t day0 = DateTime{1970, 1, 1, 0, 0, 0}.SecondSerial();
  return day0;
}

int64_t Stored(const DateTime& time) { return time.SecondSerial() - Day0(); }

int64_t MinuteOf(int64_t stored) { return stored >= 0 ? stored / 60 : -((59 - stored) / 60); }

DateTime TimeColumn(const Statement& statement, int index) {
  return DateTime::FromSecondSerial(statement.ColumnInteger(index) + Day0());
}

std::optional<double> NumberColumn(const Statement& statement, int index) {
  const FieldValue number = statement.Column(index);
  if (const auto* real = std::get_if<double>(&number)) return *real;
  if (const auto* integer = std::get_if<int64_t>(&number)) return static_cast<double>(*integer);
  return std::nullopt;
}

HistoryRow RowAt(const Statement& statement, int first) {
  HistoryRow row;
  row.site = statement.ColumnText(first);
  row.kind = statement.ColumnText(first + 1);
  row.name = statement.ColumnText(first + 2);
  row.field = statement.ColumnText(first + 3);
  row.reported = TimeColumn(statement, first + 4);
  row.text = statement.ColumnText(first + 5);
  row.number = NumberColumn(statement, first + 6);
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
  MoveFromFirstLayout();
  db_->Execute(kSchema);
}

// The first layout kept a row per value with its site, kind and name as text, the times as text,
// and a row's sending as a flag: its rows move into this layout once, unsent ones still unsent.
void LocalHistory::MoveFromFirstLayout() {
  {
    Statement first(*db_, "SELECT 1 FROM pragma_table_info('readings') WHERE name = 'site'");
    if (!first.Step()) return;
  }
  Transaction transaction(*db_);
  db_->Execute(
      "ALTER TABLE readings RENAME TO first_readings;"
      "DROP INDEX IF EXISTS readings_by_field;"
      "DROP INDEX IF EXISTS readings_unsent;"
      "DROP TABLE IF EXISTS latest;");
  db_->Execute(kSchema);
  // A time's minute, as MinuteOf counts it, from its seconds s.
  db_->Execute(R"(
INSERT OR IGNORE INTO things (site, kind, name)
  SELECT site, kind, name FROM first_readings GROUP BY site, kind, name ORDER BY min(id);
INSERT OR IGNORE INTO readings (minute, thing, reported, cycle, vals)
  SELECT (s - ((s % 60) + 60) % 60) / 60, id, s, c, v FROM (
    SELECT t.id AS id, CAST(strftime('%s', o.reported) AS INTEGER) AS s,
           CAST(strftime('%s', min(o.cycle)) AS INTEGER) AS c,
           json_group_object(o.field, json_array(o.value_text, o.value_number)) AS v
    FROM first_readings o JOIN things t ON t.kind = o.kind AND t.name = o.name AND t.site = o.site
    GROUP BY t.id, o.reported);
INSERT INTO unsent (minute, thing, reported)
  SELECT (s - ((s % 60) + 60) % 60) / 60, id, s FROM (
    SELECT t.id AS id, CAST(strftime('%s', o.reported) AS INTEGER) AS s, min(o.id) AS first
    FROM first_readings o JOIN things t ON t.kind = o.kind AND t.name = o.name AND t.site = o.site
    WHERE o.sent = 0 GROUP BY t.id, o.reported)
  ORDER BY first;
DROP TABLE first_readings;
)");
  transaction.Commit();
}

LocalHistory::~LocalHistory() = default;

std::map<ThingKey, KeptThing> LocalHistory::Things(const std::string& site) {
  std::map<ThingKey, KeptThing> things;
  Statement select(*db_, "SELECT kind, name, id FROM things WHERE site = ?1");
  select.Bind(1, site);
  while (select.Step()) {
    things[{select.ColumnText(0), select.ColumnText(1)}].id = select.ColumnInteger(2);
  }
  return things;
}

bool LocalHistory::Kept(int64_t thing, const DateTime& reported) {
  if (!kept_) {
    kept_ = std::make_unique<Statement>(
        *db_, "SELECT 1 FROM readings WHERE minute = ?1 AND thing = ?2 AND reported = ?3");
  }
  const int64_t time = Stored(reported);
  kept_->Bind(1, FieldValue(MinuteOf(time)));
  kept_->Bind(2, FieldValue(thing));
  kept_->Bind(3, FieldValue(time));
  const bool kept = kept_->Step();
  kept_->Reset();
  return kept;
}

size_t LocalHistory::Append(const std::string& site, const DateTime& cycle,
                            const std::vector<HistoryAppend>& readings, bool unsent) {
  if (readings.empty()) return 0;
  std::vector<KeptThing*> numbered;  // new things given their number here
  size_t rows = 0;
  try {
    Transaction transaction(*db_);
    Statement insert(*db_,
                     "INSERT OR IGNORE INTO readings (minute, thing, reported, cycle, vals) "
                     "VALUES (?1, ?2, ?3, ?4, ?5)");
    Statement add(*db_,
                  "INSERT INTO things (site, kind, name) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT (kind, name, site) DO UPDATE SET site = excluded.site "
                  "RETURNING id");
    Statement mark(*db_, "INSERT INTO unsent (minute, thing, reported) VALUES (?1, ?2, ?3)");
    // Bindings stay from one row to the next (Rewind keeps them); texts are bound without a copy
    // as they outlive the statement's use.
    insert.Bind(4, FieldValue(Stored(cycle)));
    add.BindText(1, site);
    std::string values;
    for (const HistoryAppend& item : readings) {
      const ListReading& reading = *item.reading;
      if (item.thing->id == 0) {
        add.BindText(2, reading.kind);
        add.BindText(3, reading.name);
        if (!add.Step()) db_->Fail("no number for a new thing");
        item.thing->id = add.ColumnInteger(0);
        numbered.push_back(item.thing);
        add.Rewind();
      }
      const int64_t reported = Stored(reading.reported);
      const int64_t minute = MinuteOf(reported);
      ValuesJson(reading.values, values);
      insert.Bind(1, FieldValue(minute));
      insert.Bind(2, FieldValue(item.thing->id));
      insert.Bind(3, FieldValue(reported));
      insert.BindText(5, values);
      insert.Step();
      insert.Rewind();
      if (sqlite3_changes(db_->handle()) == 0) continue;  // kept before
      rows += reading.values.size();
      if (unsent) {
        mark.Bind(1, FieldValue(minute));
        mark.Bind(2, FieldValue(item.thing->id));
        mark.Bind(3, FieldValue(reported));
        mark.Step();
        mark.Rewind();
      }
    }
    transaction.Commit();
  } catch (...) {
    for (KeptThing* thing : numbered) thing->id = 0;
    throw;
  }
  return rows;
}

UnsentBatch LocalHistory::Unsent(size_t readings) {
  UnsentBatch batch;
  // The batch's readings first, their rows after: readings appended meanwhile come after it, and
  // a reading whose rows are gone is passed rather than waited for.
  Statement span(*db_,
                 "SELECT count(*), max(id) FROM (SELECT id FROM unsent ORDER BY id LIMIT ?1)");
  span.Bind(1, static_cast<int64_t>(readings));
  if (!span.Step() || span.ColumnInteger(0) == 0) return batch;
  batch.readings = static_cast<size_t>(span.ColumnInteger(0));
  batch.lastId = span.ColumnInteger(1);
  Statement select(*db_, std::string("SELECT ") + kRowColumns +
                             " FROM unsent u JOIN readings r ON r.minute = u.minute AND"
                             " r.thing = u.thing AND r.reported = u.reported"
                             " JOIN things t ON t.id = u.thing, json_each(r.vals) j"
                             " WHERE u.id <= ?1 ORDER BY u.id, j.key");
  select.Bind(1, batch.lastId);
  while (select.Step()) batch.rows.push_back(RowAt(select, 0));
  return batch;
}

void LocalHistory::MarkSentUpTo(int64_t id) {
  Statement mark(*db_, "DELETE FROM unsent WHERE id <= ?1");
  mark.Bind(1, id);
  mark.Step();
}

bool LocalHistory::HasUnsent() {
  Statement any(*db_, "SELECT 1 FROM unsent LIMIT 1");
  return any.Step();
}

bool LocalHistory::PruneStep(const DateTime& cutoff, int minutes) {
  const int64_t before = MinuteOf(Stored(cutoff));
  Statement oldest(*db_, "SELECT min(minute) FROM readings");
  if (!oldest.Step() || oldest.ColumnIsNull(0)) return false;
  const int64_t first = oldest.ColumnInteger(0);
  oldest.Reset();
  if (first >= before) return false;
  const int64_t end = std::min(before, first + minutes);
  Statement remove(*db_, "DELETE FROM readings WHERE minute < ?1");
  remove.Bind(1, FieldValue(end));
  remove.Step();
  return end < before;
}

HistoryStatus LocalHistory::Status() {
  HistoryStatus status;
  Statement count(*db_, "SELECT count(*) FROM readings r, json_each(r.vals)");
  if (count.Step()) status.rows = count.ColumnInteger(0);
  status.unsent = UnsentCount();
  UnsentBatch oldest = Unsent(1);
  if (!oldest.rows.empty()) status.oldestUnsent = std::move(oldest.rows.front());
  status.lastSend = Note("last send").value_or("");
  return status;
}

int64_t LocalHistory::UnsentCount() {
  Statement unsent(*db_,
                   "SELECT count(*) FROM unsent u JOIN readings r ON r.minute = u.minute AND "
                   "r.thing = u.thing AND r.reported = u.reported, json_each(r.vals)");
  return unsent.Step() ? unsent.ColumnInteger(0) : 0;
}

void LocalHistory::Query(const HistoryQuery& query, size_t limit,
                         const std::function<void(const HistoryRow&)>& row) {
  // The thing of each site with that kind and name.
  std::vector<std::pair<int64_t, std::string>> things;
  {
    Statement select(*db_,
                     "SELECT id, site FROM things WHERE kind = ?1 AND (name = ?2 OR name = ?3) "
                     "ORDER BY id");
    select.Bind(1, query.kind);
    select.Bind(2, query.name);
    select.Bind(3, query.alsoName.empty() ? query.name : query.alsoName);
    while (select.Step()) things.emplace_back(select.ColumnInteger(0), select.ColumnText(1));
  }
  if (things.empty()) return;
  const int64_t from = query.from ? Stored(*query.from) : INT64_MIN;
  const int64_t to = query.to ? Stored(*query.to) : INT64_MAX;
  const int64_t last = query.to ? MinuteOf(to) : INT64_MAX;
  int64_t minute = query.from ? MinuteOf(from) : INT64_MIN;
  // From one minute that holds rows to the next, a look into each for the things' rows.
  Statement next(*db_, "SELECT min(minute) FROM readings WHERE minute >= ?1 AND minute <= ?2");
  Statement select(*db_,
                   "SELECT r.reported, r.cycle, j.key, json_extract(j.value, '$[0]'), "
                   "json_extract(j.value, '$[1]') FROM readings r, json_each(r.vals) j "
                   "WHERE r.minute = ?1 AND r.thing = ?2 AND r.reported >= ?3 AND r.reported <= ?4 "
                   "AND (?5 = '' OR j.key = ?5) ORDER BY r.reported, j.key");
  select.Bind(3, FieldValue(from));
  select.Bind(4, FieldValue(to));
  select.BindText(5, query.field);
  next.Bind(2, FieldValue(last));
  size_t given = 0;
  std::vector<HistoryRow> rows;
  for (;;) {
    next.Bind(1, FieldValue(minute));
    if (!next.Step() || next.ColumnIsNull(0)) return;
    minute = next.ColumnInteger(0);
    next.Rewind();
    rows.clear();
    for (const auto& [id, site] : things) {
      select.Bind(1, FieldValue(minute));
      select.Bind(2, FieldValue(id));
      while (select.Step()) {
        HistoryRow& kept = rows.emplace_back();
        kept.site = site;
        kept.kind = query.kind;
        kept.name = query.name;
        kept.reported = TimeColumn(select, 0);
        kept.cycle = TimeColumn(select, 1);
        kept.field = select.ColumnText(2);
        kept.text = select.ColumnText(3);
        kept.number = NumberColumn(select, 4);
      }
      select.Rewind();
    }
    if (things.size() > 1) {
      std::stable_sort(rows.begin(), rows.end(), [](const HistoryRow& a, const HistoryRow& b) {
        return std::tie(a.reported, a.field) < std::tie(b.reported, b.field);
      });
    }
    for (const HistoryRow& kept : rows) {
      row(kept);
      if (limit > 0 && ++given == limit) return;
    }
    if (minute == last) return;
    ++minute;
  }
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

size_t QueryHistory(const std::filesystem::path& file, const HistoryQuery& query,
                    const std::function<void(const HistoryRow&)>& row) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return 0;
  size_t given = 0;
  LocalHistory history(file, file.string(), true);
  history.Query(query, kMaxQueryRows, [&](const HistoryRow& each) {
    row(each);
    ++given;
  });
  return given;
}

std::vector<HistoryRow> QueryHistory(const std::filesystem::path& file, const HistoryQuery& query) {
  std::vector<HistoryRow> rows;
  QueryHistory(file, query, [&](const HistoryRow& row) { rows.push_back(row); });
  return rows;
}

}  // namespace grd
