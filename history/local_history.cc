#include "history/local_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "history/history_blocks.h"
#include "platform/hub_error.h"
#include "platform/json_text.h"
#include "platform/normal_file.h"
#include "platform/reporter.h"
#include "stations/sqlite_connection.h"

namespace grd {
namespace {

// A reading is one row: its values as a JSON object, field -> [text as stored, number or null],
// so a cycle appends one row per station or logger that reported. Rows are kept by the minute they
// were reported in, then thing and time: a cycle's rows go in together at the newest end of the
// file instead of one place per thing, so an append writes a few pages however large the file
// has grown, and the oldest minutes are pruned from the other end. Between cycles the keeper
// moves closed hours into blocks, a row per thing and two hours keyed hour * 2^32 + thing (so the
// blocks too go in at the newest end), which hold the same values in fewer bytes
// (history/history_blocks.h); a query for one thing reads a row of it every two hours and looks
// into the minutes only where minutes' rows are left. The view history_rows shows the rows a value
// a row, with the columns of the server's table.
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
CREATE TABLE IF NOT EXISTS blocks (
  key INTEGER PRIMARY KEY,
  hour INTEGER NOT NULL,
  thing INTEGER NOT NULL,
  rows INTEGER NOT NULL,
  vals TEXT NOT NULL
);
)";

// The rows of the minutes, then those of the blocks: a value's text, number and times as SQLite
// reads them from either.
constexpr char kView[] = R"(
CREATE VIEW history_rows AS
  SELECT t.site, t.kind, t.name, j.key AS field, datetime(r.reported, 'unixepoch') AS reported,
         json_extract(j.value, '$[0]') AS value_text, json_extract(j.value, '$[1]') AS value_number,
         datetime(r.cycle, 'unixepoch') AS cycle
  FROM readings r JOIN things t ON t.id = r.thing, json_each(r.vals) j
  UNION ALL
  SELECT t.site, t.kind, t.name, f.value,
         datetime(b.hour * 3600 + json_extract(r.value, '$[0]'), 'unixepoch'),
         CASE v.type WHEN 'text' THEN printf('%*s', p.value, v.atom)
           ELSE json_extract(v.value, '$[0]') END,
         CASE v.type WHEN 'text' THEN json_extract(v.atom, '$')
           ELSE json_extract(v.value, '$[1]') END,
         datetime(b.hour * 3600 + json_extract(r.value, '$[0]') + json_extract(r.value, '$[1]'),
                  'unixepoch')
  FROM blocks b JOIN things t ON t.id = b.thing, json_each(b.vals, '$.r') r,
       json_each(r.value) v, json_each(b.vals, '$.f') f, json_each(b.vals, '$.p') p
  WHERE v.key >= 2 AND v.type IN ('text', 'array') AND f.key = v.key - 2 AND p.key = f.key;
)";

// The columns of a HistoryRow, from readings r with its values j, joined with things t.
constexpr char kRowColumns[] =
    "t.site, t.kind, t.name, j.key, r.reported, json_extract(j.value, '$[0]'), "
    "json_extract(j.value, '$[1]'), r.cycle";

// A reading's values as the JSON object kept in readings.vals.
void ValuesJson(const std::vector<ListValue>& values, std::string& out) {
  out.clear();
  out += '{';
  const auto text = [&out](std::string_view value) { AppendJsonString(value, out); };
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

int64_t FloorDiv(int64_t value, int64_t by) {
  return value >= 0 ? value / by : -((by - 1 - value) / by);
}

int64_t MinuteOf(int64_t stored) { return FloorDiv(stored, 60); }

// A block holds two hours of a thing's readings: a station that reports every minute fills one
// page and a little (records of half a page to a page would leave the rest of theirs empty).
// Its key: its first hour, then its thing (things are numbered below 2^32).
constexpr int64_t kBlockHours = 2;
constexpr int64_t kBlockMinutes = 60 * kBlockHours;
constexpr int64_t kThingsPerHour = int64_t{1} << 32;
int64_t BlockKey(int64_t hour, int64_t thing) { return hour * kThingsPerHour + thing; }
// The first hour of the block a minute's readings go into.
int64_t BlockOf(int64_t minute) { return FloorDiv(minute, kBlockMinutes) * kBlockHours; }
// The hours a query spans when it names no end (times are years 1 to 9999).
constexpr int64_t kFirstHour = -(int64_t{1} << 30);
constexpr int64_t kLastHour = int64_t{1} << 30;

// Times from stored seconds, the date of the last day kept: an hour's readings share their day.
class Times {
 public:
  DateTime At(int64_t stored) {
    const int64_t seconds = stored + Day0();
    const int64_t day = FloorDiv(seconds, 86400);
    if (day != day_) {
      day_ = day;
      date_ = DateTime::FromSecondSerial(day * 86400);
    }
    const auto rest = static_cast<int>(seconds - day * 86400);
    DateTime time = date_;
    time.hour = rest / 3600;
    time.minute = rest / 60 % 60;
    time.second = rest % 60;
    return time;
  }

 private:
  int64_t day_ = INT64_MIN;
  DateTime date_;
};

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

// The note of the seq of the last journal event the server has.
constexpr char kJournalSentNote[] = "alarm journal sent";

// Unsent readings carried from a damaged file to a fresh one per transaction.
constexpr int64_t kCarryChunk = 5000;
// Things whose readings of a block's hours one step of the move takes (held in memory: about
// 3 MB for things that report every minute), and blocks one step of the prune removes or cuts
// (about 2 MB of them).
constexpr int64_t kMoveThings = 64;
constexpr int64_t kPruneBlocks = 512;
// The note of the minute below which every hour is in blocks.
constexpr char kMovedNote[] = "moved below";

// Several reads on one snapshot of the file, which the keeper's moves may change between two.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(SqliteConnection& db)
      : db_(db), began_(sqlite3_get_autocommit(db.handle()) != 0) {
    if (began_) db_.Execute("BEGIN");
  }
  ~ReadSnapshot() {
    if (began_) sqlite3_exec(db_.handle(), "COMMIT", nullptr, nullptr, nullptr);
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  SqliteConnection& db_;
  bool began_;
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool IsDamage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string KindOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "a folder";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISREG(status.st_mode)) return "another file";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device";
  return "something else";
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

MovedAside MoveHistoryAside(const std::filesystem::path& file, const DateTime& when) {
  namespace fs = std::filesystem;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", when.year, when.month, when.day,
                when.hour, when.minute, when.second);
  auto there = [](const std::string& name) {
    std::error_code error;
    return fs::exists(fs::symlink_status(name, error));
  };
  const std::string base = file.string() + ".damaged-" + stamp;
  std::string aside = base;
  for (int n = 2; there(aside) || there(aside + "-wal") || there(aside + "-shm"); ++n) {
    aside = base + "-" + std::to_string(n);
  }
  auto move = [&](const std::string& from, const std::string& to) {
    if (!there(from)) return false;
    std::error_code error;
    fs::rename(from, to, error);
    if (error) throw HubError(from, "cannot be moved aside: " + error.message());
    return true;
  };
  MovedAside moved;
  if (move(file.string(), aside)) moved.name = fs::path(aside).filename().string();
  for (const char* beside : {"-wal", "-shm"}) {
    if (move(file.string() + beside, aside + beside)) {
      moved.beside.push_back(fs::path(aside + beside).filename().string());
    }
  }
  return moved;
}

struct LocalHistory::Written {
  std::mutex mutex;
  struct stat state {};
  uint64_t checkpoints = 0;  // odd while one is under way
};

template <typename Work>
auto LocalHistory::Checked(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const HubError& error) {
    ThrowIfDamaged(error);
    throw;
  }
}

void LocalHistory::ThrowIfDamaged(const HubError& error) const {
  if (dynamic_cast<const HistoryFileDamaged*>(&error) == nullptr &&
      IsDamage(sqlite3_extended_errcode(db_->handle()))) {
    throw HistoryFileDamaged(error.file(), sqlite3_errmsg(db_->handle()));
  }
}

LocalHistory::LocalHistory(const std::filesystem::path& file, std::string displayName,
                           bool readOnly)
    : file_(file), written_(std::make_shared<Written>()) {
  // Whatever stands at the name is looked at before SQLite opens it: a pipe would hold the open
  // up until someone writes into it.
  struct stat status;
  if (::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    throw HubError(displayName, "is " + FileKindText(status.st_mode) + ", not a history file");
  }
  db_ = std::make_unique<SqliteConnection>(file, std::move(displayName), !readOnly);
  if (readOnly) return;
  Checked([&] {
    db_->Execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
    MoveFromFirstLayout();
    db_->Execute(kSchema);
    MakeView();
  });
  // The checkpoints as SQLite makes them by itself, with the file's state taken after each: the
  // file changes under this connection only then.
  sqlite3_wal_hook(db_->handle(), &LocalHistory::WalHook, this);
  fileFd_ = ::open(file.c_str(), O_PATH | O_CLOEXEC);
  if (fileFd_ >= 0) ::fstat(fileFd_, &written_->state);
}

void LocalHistory::MakeView() {
  {
    Statement view(*db_,
                   "SELECT sql FROM sqlite_schema WHERE type = 'view' AND name = 'history_rows'");
    if (view.Step() && view.ColumnText(0).find("blocks") != std::string::npos) return;
  }
  db_->Execute("DROP VIEW IF EXISTS history_rows;");
  db_->Execute(kView);
}

int LocalHistory::WalHook(void* self, sqlite3*, const char*, int pages) {
  auto* history = static_cast<LocalHistory*>(self);
  history->walPages_ = pages;
  if (pages >= kCheckpointPages && !history->keeperCheckpoints_) history->Checkpoint();
  return SQLITE_OK;
}

void LocalHistory::NeverCheckpoint() { sqlite3_wal_hook(db_->handle(), nullptr, nullptr); }

void LocalHistory::LeaveCheckpointsToKeeper() { keeperCheckpoints_ = true; }

int LocalHistory::WalPages() const { return walPages_; }

std::unique_ptr<LocalHistory> LocalHistory::OpenKeeper(const std::filesystem::path& file,
                                                       std::string displayName,
                                                       std::shared_ptr<Written> written) {
  // Opened as a reader opens it (nothing made), then given the writer's record.
  auto keeper = std::make_unique<LocalHistory>(file, std::move(displayName), true);
  keeper->db_->Execute("PRAGMA synchronous = NORMAL;");
  keeper->written_ = std::move(written);
  keeper->keeperCheckpoints_ = true;
  sqlite3_wal_hook(keeper->db_->handle(), &LocalHistory::WalHook, keeper.get());
  keeper->fileFd_ = ::open(file.c_str(), O_PATH | O_CLOEXEC);
  return keeper;
}

void LocalHistory::Checkpoint(const std::function<void()>& copied) {
  {
    std::lock_guard lock(written_->mutex);
    ++written_->checkpoints;
  }
  sqlite3_wal_checkpoint_v2(db_->handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (copied) copied();
  struct stat state {};
  const bool taken = fileFd_ >= 0 && ::fstat(fileFd_, &state) == 0;
  std::lock_guard lock(written_->mutex);
  if (taken) written_->state = state;
  ++written_->checkpoints;
}

void LocalHistory::Abandon() {
  sqlite3_db_config(db_->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

LocalHistory::FileCheck LocalHistory::CheckFile() {
  struct stat written {};
  uint64_t checkpoints = 0;
  {
    std::lock_guard lock(written_->mutex);
    written = written_->state;
    checkpoints = written_->checkpoints;
  }
  struct stat open {};
  if (fileFd_ < 0 || ::fstat(fileFd_, &open) != 0) return {};
  struct stat named {};
  if (::stat(file_.c_str(), &named) != 0) {
    // A folder that cannot be looked into is no damage of the file: the append says why.
    if (errno == ENOENT) return {"was removed or renamed away"};
    return {};
  }
  if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) {
    return {"was replaced by " + KindOf(named)};
  }
  {
    // A checkpoint of the keeper's under way, or made since the record was read: the file's times
    // are taken as ours, and the next check compares them again.
    std::lock_guard lock(written_->mutex);
    if (checkpoints % 2 != 0 || written_->checkpoints != checkpoints) return {};
  }
  if (open.st_size < written.st_size) {
    return {"was truncated to " + std::to_string(open.st_size) + " bytes (" +
            std::to_string(written.st_size) + " when last written)"};
  }
  if (open.st_size == written.st_size && SameTime(open.st_mtim, written.st_mtim) &&
      SameTime(open.st_ctim, written.st_ctim)) {
    return {};
  }
  // Written by someone else.
  if (!HeaderIsSqlite()) return {"was overwritten: its header is no longer SQLite's"};
  FileCheck found;
  if (open.st_size > kCheckHereBytes) {
    found.checkPages = true;
  } else {
    try {
      if (auto problem = QuickCheck(file_, db_->displayName())) return {"is damaged: " + *problem};
    } catch (const HubError&) {
      return {};  // the check could not run: it runs again at the next append
    }
  }
  std::lock_guard lock(written_->mutex);
  if (written_->checkpoints == checkpoints) written_->state = open;
  return found;
}

bool LocalHistory::HeaderIsSqlite() const {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_->handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return true;  // cannot tell
  }
  static constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
  char header[sizeof kMagic] = {};
  return file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK &&
         std::memcmp(header, kMagic, sizeof kMagic) == 0;
}

std::optional<std::string> LocalHistory::QuickCheck(const std::filesystem::path& file,
                                                    const std::string& displayName,
                                                    const std::atomic<bool>* stop) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw HubError(displayName, "is no file to check");  // a FIFO would hold the check up
  }
  SqliteConnection check(file, displayName, false);
  // A check never checkpoints on close: the file may have a fresh name-sake by then.
  sqlite3_db_config(check.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (stop != nullptr) {
    sqlite3_progress_handler(
        check.handle(), 10000,
        [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
        const_cast<std::atomic<bool>*>(stop));
  }
  try {
    Statement quick(check, "PRAGMA quick_check(1)");
    if (!quick.Step()) return std::nullopt;
    std::string first = quick.ColumnText(0);
    if (first == "ok") return std::nullopt;
    // One line for the log: "*** in database main ***\nPage 2: ..." says "Page 2: ...".
    if (const size_t stars = first.rfind("***\n"); stars != std::string::npos) {
      first.erase(0, stars + 4);
    }
    std::replace(first.begin(), first.end(), '\n', ' ');
    return Excerpt(first);
  } catch (const HubError& error) {
    if (IsDamage(sqlite3_extended_errcode(check.handle()))) return sqlite3_errmsg(check.handle());
    throw;
  }
}

// The first layout kept a row per value with its site, kind and name as text, the times as text,
// and a row's sending as a flag: its rows move into this layout once, unsent ones still unsent.
void LocalHistory::MoveFromFirstLayout() {
  {
    Statement first(*db_, "SELECT 1 FROM pragma_table_info('readings') WHERE name = 'site'");
    if (!first.Step()) return;
  }
  SqliteTransaction transaction(*db_);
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

LocalHistory::~LocalHistory() {
  kept_.reset();
  readsAs_.reset();
  // A file moved or replaced since it was opened: a checkpoint on close would remove the -wal and
  // -shm by their names, which may be a fresh file's by now.
  int moved = 0;
  if (sqlite3_file_control(db_->handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
      moved != 0) {
    Abandon();
  }
  db_.reset();
  if (fileFd_ >= 0) ::close(fileFd_);
}

CarriedOver LocalHistory::CarryUnsentInto(LocalHistory& fresh) {
  struct Carried {
    std::string site, kind, name, values;
    int64_t reported, cycle;
  };
  CarriedOver carried;
  std::map<std::tuple<std::string, std::string, std::string>, int64_t> things;  // fresh numbers
  std::vector<Carried> rows;
  int64_t after = 0;
  for (;;) {
    rows.clear();
    bool read = true;
    try {
      Statement select(*db_,
                       "SELECT u.id, t.site, t.kind, t.name, r.reported, r.cycle, r.vals "
                       "FROM unsent u JOIN readings r ON r.minute = u.minute AND "
                       "r.thing = u.thing AND r.reported = u.reported "
                       "JOIN things t ON t.id = u.thing WHERE u.id > ?1 ORDER BY u.id LIMIT ?2");
      select.Bind(1, FieldValue(after));
      select.Bind(2, FieldValue(kCarryChunk));
      while (select.Step()) {
        after = select.ColumnInteger(0);
        rows.push_back({select.ColumnText(1), select.ColumnText(2), select.ColumnText(3),
                        select.ColumnText(6), select.ColumnInteger(4), select.ColumnInteger(5)});
      }
    } catch (const HubError&) {
      read = false;  // what was read before the damage is carried
    }
    if (!rows.empty()) {
      SqliteConnection& db = *fresh.db_;
      SqliteTransaction transaction(db);
      Statement add(db,
                    "INSERT INTO things (site, kind, name) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT (kind, name, site) DO UPDATE SET site = excluded.site "
                    "RETURNING id");
      Statement insert(db,
                       "INSERT OR IGNORE INTO readings (minute, thing, reported, cycle, vals) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)");
      Statement mark(db, "INSERT INTO unsent (minute, thing, reported) VALUES (?1, ?2, ?3)");
      for (const Carried& row : rows) {
        auto [thing, added] = things.try_emplace({row.site, row.kind, row.name}, 0);
        if (added) {
          add.BindText(1, row.site);
          add.BindText(2, row.kind);
          add.BindText(3, row.name);
          if (!add.Step()) db.Fail("no number for a new thing");
          thing->second = add.ColumnInteger(0);
          add.Rewind();
        }
        const int64_t minute = MinuteOf(row.reported);
        insert.Bind(1, FieldValue(minute));
        insert.Bind(2, FieldValue(thing->second));
        insert.Bind(3, FieldValue(row.reported));
        insert.Bind(4, FieldValue(row.cycle));
        insert.BindText(5, row.values);
        insert.Step();
        insert.Rewind();
        if (sqlite3_changes(db.handle()) == 0) continue;
        mark.Bind(1, FieldValue(minute));
        mark.Bind(2, FieldValue(thing->second));
        mark.Bind(3, FieldValue(row.reported));
        mark.Step();
        mark.Rewind();
        ++carried.readings;
      }
      transaction.Commit();
    }
    if (!read) {
      carried.complete = false;
      break;
    }
    if (rows.size() < static_cast<size_t>(kCarryChunk)) break;
  }
  return carried;
}

std::map<ThingKey, KeptThing> LocalHistory::Things(const std::string& site) {
  return Checked([&] {
    std::map<ThingKey, KeptThing> things;
    Statement select(*db_, "SELECT kind, name, id FROM things WHERE site = ?1");
    select.Bind(1, site);
    while (select.Step()) {
      things[{select.ColumnText(0), select.ColumnText(1)}].id = select.ColumnInteger(2);
    }
    return things;
  });
}

bool LocalHistory::Kept(int64_t thing, const DateTime& reported) {
  return Checked([&] {
    ReadSnapshot snapshot(*db_);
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
    if (kept || !HasBlocks()) return kept;
    Statement block(*db_, "SELECT vals FROM blocks WHERE key = ?1");
    return InBlock(block, thing, time);
  });
}

bool LocalHistory::HasBlocks() {
  Statement blocks(*db_, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'blocks'");
  return blocks.Step();
}

std::optional<int64_t> LocalHistory::MovedBelow() {
  const std::optional<std::string> note = Note(kMovedNote);
  if (!note) return std::nullopt;
  int64_t minute = 0;
  const auto [end, error] = std::from_chars(note->data(), note->data() + note->size(), minute);
  if (error != std::errc() || end != note->data() + note->size()) return std::nullopt;
  return minute;
}

bool LocalHistory::InBlock(Statement& block, int64_t thing, int64_t reported) {
  const int64_t hour = BlockOf(MinuteOf(reported));
  block.Bind(1, FieldValue(BlockKey(hour, thing)));
  bool found = false;
  if (block.Step()) {
    const std::string vals = block.ColumnText(0);
    try {
      BlockReader reader(vals, hour);
      while (!found && reader.Next() && reader.reported() <= reported) {
        found = reader.reported() == reported;
      }
    } catch (const BlockMalformed& e) {
      block.Reset();
      throw HubError(db_->displayName(), e.what());
    }
  }
  block.Reset();
  return found;
}

size_t LocalHistory::Append(const std::string& site, const DateTime& cycle,
                            const std::vector<HistoryAppend>& readings, bool unsent) {
  if (readings.empty()) return 0;
  std::vector<KeptThing*> numbered;  // new things given their number here
  size_t rows = 0;
  try {
    SqliteTransaction transaction(*db_);
    // Caught here, while SQLite's last failure is this one and not the rollback's.
    try {
      Statement insert(*db_,
                       "INSERT OR IGNORE INTO readings (minute, thing, reported, cycle, vals) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)");
      Statement add(*db_,
                    "INSERT INTO things (site, kind, name) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT (kind, name, site) DO UPDATE SET site = excluded.site "
                    "RETURNING id");
      Statement mark(*db_, "INSERT INTO unsent (minute, thing, reported) VALUES (?1, ?2, ?3)");
      // A reading of an hour that is (or is being) moved into blocks may be kept there.
      const std::optional<int64_t> moved = MovedBelow();
      std::optional<Statement> block;
      if (moved) block.emplace(*db_, "SELECT vals FROM blocks WHERE key = ?1");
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
        if (moved && minute < *moved + kBlockMinutes && InBlock(*block, item.thing->id, reported)) {
          continue;
        }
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
    } catch (const HubError& error) {
      ThrowIfDamaged(error);
      throw;
    }
  } catch (...) {
    for (KeptThing* thing : numbered) thing->id = 0;
    throw;
  }
  return rows;
}

UnsentBatch LocalHistory::Unsent(size_t readings) {
  return Checked([&] {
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
  });
}

void LocalHistory::MarkSentUpTo(int64_t id) {
  return Checked([&] {
    Statement mark(*db_, "DELETE FROM unsent WHERE id <= ?1");
    mark.Bind(1, id);
    mark.Step();
  });
}

bool LocalHistory::HasUnsent() {
  return Checked([&] {
    Statement any(*db_, "SELECT 1 FROM unsent LIMIT 1");
    return any.Step();
  });
}

std::optional<int64_t> LocalHistory::JournalWatermark(bool uids) {
  return Checked([&]() -> std::optional<int64_t> {
    {
      // NULL: no journal; 0: a journal without uids.
      Statement journal(*db_, "SELECT max(name = 'uid') FROM pragma_table_info('alarm_journal')");
      if (!journal.Step() || journal.ColumnIsNull(0)) return std::nullopt;
      if (uids && journal.ColumnInteger(0) == 0) return std::nullopt;
    }
    const std::string note = Note(kJournalSentNote).value_or("0");
    int64_t sent = 0;
    std::from_chars(note.data(), note.data() + note.size(), sent);
    Statement last(*db_, "SELECT coalesce(max(seq), 0) FROM alarm_journal");
    if (last.Step() && last.ColumnInteger(0) < sent) return 0;
    return sent;
  });
}

std::vector<JournalRow> LocalHistory::UnsentJournal(const std::string& site, size_t events) {
  return Checked([&] {
    std::vector<JournalRow> rows;
    const std::optional<int64_t> sent = JournalWatermark(true);
    if (!sent) return rows;
    Statement select(*db_,
                     "SELECT seq, uid, at, id, kind, source, priority, transition, value, who, "
                     "note, message FROM alarm_journal WHERE seq > ?1 ORDER BY seq LIMIT ?2");
    select.Bind(1, *sent);
    select.Bind(2, static_cast<int64_t>(events));
    while (select.Step()) {
      if (select.ColumnIsNull(1)) break;  // the alarms give it a uid first
      JournalRow& row = rows.emplace_back();
      row.site = site;
      row.seq = select.ColumnInteger(0);
      row.uid = select.ColumnText(1);
      row.at = DateTime::ParseIso(select.ColumnText(2));
      row.alarm = select.ColumnText(3);
      row.kind = select.ColumnText(4);
      row.source = select.ColumnText(5);
      row.priority = select.ColumnText(6);
      row.transition = select.ColumnText(7);
      row.value = select.ColumnText(8);
      row.who = select.ColumnText(9);
      row.note = select.ColumnText(10);
      row.message = select.ColumnText(11);
    }
    return rows;
  });
}

void LocalHistory::MarkJournalSentUpTo(int64_t seq) {
  SetNote(kJournalSentNote, std::to_string(seq));
}

std::optional<int64_t> LocalHistory::UnsentJournalCount() {
  return Checked([&]() -> std::optional<int64_t> {
    const std::optional<int64_t> sent = JournalWatermark(false);
    if (!sent) return std::nullopt;
    Statement count(*db_, "SELECT count(*) FROM alarm_journal WHERE seq > ?1");
    count.Bind(1, *sent);
    return count.Step() ? count.ColumnInteger(0) : 0;
  });
}

bool LocalHistory::PruneStep(const DateTime& cutoff, int minutes) {
  return Checked([&] {
    // One transaction a step: the keeper's moves come before or after it, never between.
    SqliteTransaction transaction(*db_);
    const int64_t before = MinuteOf(Stored(cutoff));
    const bool more = [&] {
      {
        Statement oldest(*db_, "SELECT min(minute) FROM readings");
        if (oldest.Step() && !oldest.ColumnIsNull(0) && oldest.ColumnInteger(0) < before) {
          const int64_t end = std::min(before, oldest.ColumnInteger(0) + minutes);
          oldest.Reset();
          Statement remove(*db_, "DELETE FROM readings WHERE minute < ?1");
          remove.Bind(1, FieldValue(end));
          remove.Step();
          if (end < before) return true;
        }
      }
      // The blocks wholly before the cutoff's minute, then the readings before it in the blocks
      // it falls in, some blocks a step.
      const int64_t hour = BlockOf(before);
      Statement oldest(*db_, "SELECT min(key) FROM blocks");
      if (!oldest.Step() || oldest.ColumnIsNull(0)) return false;
      const int64_t first = FloorDiv(oldest.ColumnInteger(0), kThingsPerHour);
      oldest.Reset();
      if (first < hour) {
        Statement remove(*db_,
                         "DELETE FROM blocks WHERE key IN "
                         "(SELECT key FROM blocks WHERE key < ?1 ORDER BY key LIMIT ?2)");
        remove.Bind(1, FieldValue(BlockKey(hour, 0)));
        remove.Bind(2, FieldValue(kPruneBlocks));
        remove.Step();
        return true;
      }
      if (before == hour * 60) return false;
      if (pruneHour_ != hour || pruneKey_ < BlockKey(hour, 0)) {
        pruneHour_ = hour;
        pruneKey_ = BlockKey(hour, 0);
      }
      Statement blocks(*db_,
                       "SELECT key, vals FROM blocks WHERE key >= ?1 AND key < ?2 ORDER BY key "
                       "LIMIT ?3");
      blocks.Bind(1, FieldValue(pruneKey_));
      blocks.Bind(2, FieldValue(BlockKey(hour + kBlockHours, 0)));
      blocks.Bind(3, FieldValue(kPruneBlocks));
      Statement remove(*db_, "DELETE FROM blocks WHERE key = ?1");
      Statement update(*db_, "UPDATE blocks SET rows = ?2, vals = ?3 WHERE key = ?1");
      int64_t seen = 0;
      std::vector<std::pair<int64_t, std::string>> read;
      while (blocks.Step()) read.emplace_back(blocks.ColumnInteger(0), blocks.ColumnText(1));
      blocks.Reset();
      std::string vals;
      for (const auto& [key, text] : read) {
        ++seen;
        pruneKey_ = key + 1;
        std::vector<StoredReading> left;
        bool cut = false;
        try {
          BlockReader reader(text, hour);
          while (reader.Next()) {
            if (reader.reported() < before * 60) {
              cut = true;
              continue;
            }
            left.push_back(reader.Whole());
          }
        } catch (const BlockMalformed& e) {
          throw HubError(db_->displayName(), e.what());
        }
        if (!cut) continue;
        if (left.empty()) {
          remove.Bind(1, FieldValue(key));
          remove.Step();
          remove.Reset();
          continue;
        }
        const size_t rows = EncodeBlock(hour, left, vals);
        update.Bind(1, FieldValue(key));
        update.Bind(2, FieldValue(static_cast<int64_t>(rows)));
        update.BindText(3, vals);
        update.Step();
        update.Reset();
      }
      return seen == kPruneBlocks;
    }();
    transaction.Commit();
    return more;
  });
}

HistoryStatus LocalHistory::Status() {
  return Checked([&] {
    HistoryStatus status;
    ReadSnapshot snapshot(*db_);
    {
      Statement count(*db_, "SELECT count(*) FROM readings r, json_each(r.vals)");
      if (count.Step()) status.rows = count.ColumnInteger(0);
    }
    if (HasBlocks()) {
      Statement count(*db_, "SELECT coalesce(sum(rows), 0) FROM blocks");
      if (count.Step()) status.rows += count.ColumnInteger(0);
    }
    status.unsent = UnsentCount();
    UnsentBatch oldest = Unsent(1);
    if (!oldest.rows.empty()) status.oldestUnsent = std::move(oldest.rows.front());
    status.lastSend = Note("last send").value_or("");
    status.unsentEvents = UnsentJournalCount();
    return status;
  });
}

int64_t LocalHistory::UnsentCount() {
  return Checked([&] {
    Statement unsent(*db_,
                     "SELECT count(*) FROM unsent u JOIN readings r ON r.minute = u.minute AND "
                     "r.thing = u.thing AND r.reported = u.reported, json_each(r.vals)");
    return unsent.Step() ? unsent.ColumnInteger(0) : 0;
  });
}

void LocalHistory::Query(const HistoryQuery& query, size_t limit,
                         const std::function<void(const HistoryRow&)>& row) {
  ReadSnapshot snapshot(*db_);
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
  const int64_t first = query.from ? MinuteOf(from) : INT64_MIN;
  const int64_t last = query.to ? MinuteOf(to) : INT64_MAX;
  const int64_t lastHour = query.to ? BlockOf(last) : kLastHour;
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
  auto nextMinute = [&](int64_t minute) -> std::optional<int64_t> {
    next.Bind(1, FieldValue(minute));
    std::optional<int64_t> found;
    if (next.Step() && !next.ColumnIsNull(0)) found = next.ColumnInteger(0);
    next.Rewind();
    return found;
  };
  // From one hour that holds blocks to the next (of any thing: a seek, and blocks of all things
  // an hour), the things' blocks.
  std::optional<Statement> nextBlock;
  std::optional<Statement> block;
  if (HasBlocks()) {
    nextBlock.emplace(*db_, "SELECT min(key) FROM blocks WHERE key >= ?1 AND key < ?2");
    nextBlock->Bind(2, FieldValue(BlockKey(lastHour + kBlockHours, 0)));
    block.emplace(*db_, "SELECT vals FROM blocks WHERE key = ?1");
  }
  auto nextHour = [&](int64_t hour) -> std::optional<int64_t> {
    if (!nextBlock || hour > lastHour) return std::nullopt;
    nextBlock->Bind(1, FieldValue(BlockKey(hour, 0)));
    std::optional<int64_t> found;
    if (nextBlock->Step() && !nextBlock->ColumnIsNull(0)) {
      found = FloorDiv(nextBlock->ColumnInteger(0), kThingsPerHour);
    }
    nextBlock->Rewind();
    return found;
  };

  // An hour's rows, and the thing of each, reused from one hour to the next.
  std::vector<HistoryRow> rows;
  std::vector<size_t> thingOf;
  size_t used = 0;
  auto add = [&](size_t thing) -> HistoryRow& {
    if (used == rows.size()) {
      rows.emplace_back();
      thingOf.push_back(0);
    }
    thingOf[used] = thing;
    HistoryRow& kept = rows[used++];
    kept.site = things[thing].second;
    kept.kind = query.kind;
    kept.name = query.name;
    return kept;
  };
  std::vector<size_t> order;
  std::string vals;
  size_t given = 0;
  Times times;
  // One thing's rows from a block alone are in order: each is handed on as it is read.
  HistoryRow direct;
  direct.site = things.front().second;
  direct.kind = query.kind;
  direct.name = query.name;
  bool stop = false;
  std::optional<int64_t> minute = nextMinute(first);
  std::optional<int64_t> hour = nextHour(query.from ? BlockOf(first) : kFirstHour);
  while (minute || hour) {
    const int64_t now = std::min(minute ? BlockOf(*minute) : INT64_MAX, hour.value_or(INT64_MAX));
    used = 0;
    const bool fromBlocks = hour == now;
    const bool fromMinutes = minute && BlockOf(*minute) == now;
    const bool streamed = things.size() == 1 && !fromMinutes;
    if (fromBlocks) {
      for (size_t i = 0; i < things.size(); ++i) {
        block->Bind(1, FieldValue(BlockKey(now, things[i].first)));
        if (!block->Step()) {
          block->Rewind();
          continue;
        }
        vals = block->ColumnText(0);
        block->Rewind();
        try {
          BlockReader reader(vals, now);
          std::optional<size_t> only;
          if (!query.field.empty()) {
            const std::vector<std::string>& fields = reader.fields();
            const auto field = std::find(fields.begin(), fields.end(), query.field);
            if (field == fields.end()) continue;
            only = static_cast<size_t>(field - fields.begin());
          }
          while (!stop && reader.Next()) {
            if (reader.reported() < from) continue;
            if (reader.reported() > to) break;
            const DateTime reported = times.At(reader.reported());
            const DateTime cycle = times.At(reader.cycle());
            reader.Values(
                [&](size_t field, std::string_view text, const std::optional<double>& number) {
                  HistoryRow& kept = streamed ? direct : add(i);
                  kept.reported = reported;
                  kept.cycle = cycle;
                  kept.field = reader.fields()[field];
                  kept.text = text;
                  kept.number = number;
                  if (!streamed || stop) return;
                  row(direct);
                  stop = limit > 0 && ++given == limit;
                },
                only);
          }
          if (stop) return;
        } catch (const BlockMalformed& e) {
          throw HubError(db_->displayName(), e.what());
        }
      }
      hour = nextHour(now + kBlockHours);
    }
    if (fromMinutes) {
      while (minute && BlockOf(*minute) == now) {
        for (size_t i = 0; i < things.size(); ++i) {
          select.Bind(1, FieldValue(*minute));
          select.Bind(2, FieldValue(things[i].first));
          while (select.Step()) {
            HistoryRow& kept = add(i);
            kept.reported = TimeColumn(select, 0);
            kept.cycle = TimeColumn(select, 1);
            kept.field = select.ColumnText(2);
            kept.text = select.ColumnText(3);
            kept.number = NumberColumn(select, 4);
          }
          select.Rewind();
        }
        minute = *minute == last ? std::nullopt : nextMinute(*minute + 1);
      }
    }
    // In reported order, then field, then thing (the things in the order of their numbers): so
    // one thing's rows from one place already are.
    order.resize(used);
    for (size_t k = 0; k < used; ++k) order[k] = k;
    if (things.size() > 1 || (fromBlocks && fromMinutes)) {
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::tie(rows[a].reported, rows[a].field, thingOf[a]) <
               std::tie(rows[b].reported, rows[b].field, thingOf[b]);
      });
    }
    for (const size_t k : order) {
      row(rows[k]);
      if (limit > 0 && ++given == limit) return;
    }
  }
}

bool LocalHistory::ReadStored(const std::string& vals, StoredReading& reading) {
  std::vector<ValueTokens> tokens;
  if (!ReadValueTokens(vals, tokens)) return false;
  if (!readsAs_) readsAs_ = std::make_unique<Statement>(*db_, "SELECT json_extract(?1, '$')");
  if (readTexts_.size() + readNumbers_.size() > 100000) {
    readTexts_.clear();
    readNumbers_.clear();
  }
  // What SQLite reads a token as; asked once a token.
  auto sqliteReads = [&](std::string_view token) {
    readsAs_->BindText(1, token);
    FieldValue value;
    if (readsAs_->Step()) value = readsAs_->Column(0);
    readsAs_->Reset();
    return value;
  };
  auto text = [&](std::string_view token, std::string& out) {
    if (!JsonStringText(token, out)) return false;
    if (token.find('\\') == std::string_view::npos) return true;  // the bytes as they stand
    auto found = readTexts_.find(token);
    if (found == readTexts_.end()) {
      const FieldValue value = sqliteReads(token);
      const auto* read = std::get_if<std::string>(&value);
      found =
          readTexts_.emplace(std::string(token), read ? std::optional(*read) : std::nullopt).first;
    }
    return found->second == out;
  };
  auto number = [&](std::string_view token) {
    auto found = readNumbers_.find(token);
    if (found == readNumbers_.end()) {
      const FieldValue value = sqliteReads(token);
      std::optional<double> read;
      if (const auto* real = std::get_if<double>(&value)) read = *real;
      if (const auto* whole = std::get_if<int64_t>(&value)) read = static_cast<double>(*whole);
      found = readNumbers_.emplace(std::string(token), read).first;
    }
    return found->second && SameBits(*found->second, JsonNumberValue(token));
  };
  reading.values.resize(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    StoredValue& value = reading.values[i];
    if (!text(tokens[i].field, value.field) || !text(tokens[i].text, value.text)) return false;
    for (size_t j = 0; j < i; ++j) {
      if (reading.values[j].field == value.field) return false;  // a field twice
    }
    value.number.clear();
    if (tokens[i].number != "null") {
      if (!number(tokens[i].number)) return false;
      value.number = tokens[i].number;
    }
  }
  return true;
}

std::optional<int64_t> LocalHistory::HourToMove(const DateTime& cycle) {
  return Checked([&]() -> std::optional<int64_t> {
    const std::optional<int64_t> moved = MovedBelow();
    int64_t hour = movingHour_;
    if (!moved || movingThing_ == 0 || hour * 60 != *moved) {
      Statement first(*db_, "SELECT min(minute) FROM readings WHERE minute >= ?1");
      first.Bind(1, FieldValue(moved.value_or(INT64_MIN)));
      if (!first.Step() || first.ColumnIsNull(0)) return std::nullopt;
      hour = BlockOf(first.ColumnInteger(0));
    }
    // Closed an hour ago: a reading late by less than that still finds its minute's rows.
    if (hour + kBlockHours + 1 > FloorDiv(MinuteOf(Stored(cycle)), 60)) return std::nullopt;
    return hour;
  });
}

bool LocalHistory::MoveStep(const DateTime& cycle) {
  if (!HourToMove(cycle)) return false;  // looked at without taking the lock
  return Checked([&] {
    SqliteTransaction transaction(*db_);
    const std::optional<int64_t> hour = HourToMove(cycle);
    if (!hour) return false;
    {
      // The sender reads unsent readings from the minutes' rows: the block that holds the oldest
      // and those after it wait.
      Statement unsent(*db_, "SELECT 1 FROM unsent WHERE minute < ?1 LIMIT 1");
      unsent.Bind(1, FieldValue(*hour * 60 + kBlockMinutes));
      if (unsent.Step()) return false;
    }
    const int64_t thing = movingHour_ == *hour ? movingThing_ : 0;
    int64_t things = 0;
    {
      Statement last(*db_, "SELECT coalesce(max(id), 0) FROM things");
      if (last.Step()) things = last.ColumnInteger(0);
    }
    MoveThings(*hour, thing, thing + kMoveThings);
    const bool done = thing + kMoveThings > things;
    // The hour under way, then past it once done: readings appended below that mark look into
    // the blocks.
    const int64_t below = done ? *hour * 60 + kBlockMinutes : *hour * 60;
    if (below != MovedBelow()) SetNote(kMovedNote, std::to_string(below));
    transaction.Commit();
    movingHour_ = done ? *hour + kBlockHours : *hour;
    movingThing_ = done ? 0 : thing + kMoveThings;
    return true;
  });
}

void LocalHistory::MoveThings(int64_t hour, int64_t first, int64_t end) {
  Statement select(*db_,
                   "SELECT thing, reported, cycle, vals FROM readings WHERE minute = ?1 AND "
                   "thing >= ?2 AND thing < ?3");
  select.Bind(2, FieldValue(first));
  select.Bind(3, FieldValue(end));
  // Each thing's readings of the hour, in reported order; the rows that stay.
  std::map<int64_t, std::vector<StoredReading>> moving;
  bool staying = false;
  for (int64_t minute = hour * 60; minute < hour * 60 + kBlockMinutes; ++minute) {
    select.Bind(1, FieldValue(minute));
    while (select.Step()) {
      const int64_t thing = select.ColumnInteger(0);
      StoredReading reading;
      reading.reported = select.ColumnInteger(1);
      reading.cycle = select.ColumnInteger(2);
      if (thing <= 0 || thing >= kThingsPerHour || !ReadStored(select.ColumnText(3), reading)) {
        staying = true;
        continue;
      }
      moving[thing].push_back(std::move(reading));
    }
    select.Rewind();
  }
  Statement block(*db_, "SELECT vals FROM blocks WHERE key = ?1");
  Statement write(*db_,
                  "INSERT OR REPLACE INTO blocks (key, hour, thing, rows, vals) "
                  "VALUES (?1, ?2, ?3, ?4, ?5)");
  std::vector<std::pair<int64_t, int64_t>> moved;  // (thing, reported)
  std::vector<StoredReading> all;
  std::string vals;
  for (auto& [thing, readings] : moving) {
    const int64_t key = BlockKey(hour, thing);
    // Readings moved before (a step cut short by a stop) go together with these; a time in both
    // stays in the minutes' rows.
    all.clear();
    block.Bind(1, FieldValue(key));
    if (block.Step()) {
      const std::string kept = block.ColumnText(0);
      block.Reset();
      try {
        BlockReader reader(kept, hour);
        while (reader.Next()) all.push_back(reader.Whole());
      } catch (const BlockMalformed& e) {
        throw HubError(db_->displayName(), e.what());
      }
    }
    block.Reset();
    const size_t before = all.size();
    for (StoredReading& reading : readings) {
      if (std::any_of(
              all.begin(), all.begin() + static_cast<std::ptrdiff_t>(before),
              [&](const StoredReading& other) { return other.reported == reading.reported; })) {
        staying = true;
        continue;
      }
      moved.emplace_back(thing, reading.reported);
      all.push_back(std::move(reading));
    }
    if (before > 0) {
      std::stable_sort(all.begin(), all.end(), [](const StoredReading& a, const StoredReading& b) {
        return a.reported < b.reported;
      });
    }
    const size_t rows = EncodeBlock(hour, all, vals);
    write.Bind(1, FieldValue(key));
    write.Bind(2, FieldValue(hour));
    write.Bind(3, FieldValue(thing));
    write.Bind(4, FieldValue(static_cast<int64_t>(rows)));
    write.BindText(5, vals);
    write.Step();
    write.Reset();
  }
  if (staying) {
    Statement remove(*db_,
                     "DELETE FROM readings WHERE minute = ?1 AND thing = ?2 AND reported = ?3");
    for (const auto& [thing, reported] : moved) {
      remove.Bind(1, FieldValue(MinuteOf(reported)));
      remove.Bind(2, FieldValue(thing));
      remove.Bind(3, FieldValue(reported));
      remove.Step();
      remove.Reset();
    }
    return;
  }
  // Every row of those things in the hour moved: removed a minute at a time.
  Statement removeAll(*db_,
                      "DELETE FROM readings WHERE minute = ?1 AND thing >= ?2 AND thing < ?3");
  removeAll.Bind(2, FieldValue(first));
  removeAll.Bind(3, FieldValue(end));
  for (int64_t minute = hour * 60; minute < hour * 60 + kBlockMinutes; ++minute) {
    removeAll.Bind(1, FieldValue(minute));
    removeAll.Step();
    removeAll.Rewind();
  }
}

std::optional<std::string> LocalHistory::Note(const std::string& key) {
  return Checked([&]() -> std::optional<std::string> {
    Statement select(*db_, "SELECT value FROM notes WHERE key = ?1");
    select.Bind(1, key);
    if (!select.Step()) return std::nullopt;
    return select.ColumnText(0);
  });
}

void LocalHistory::SetNote(const std::string& key, const std::string& value) {
  return Checked([&] {
    Statement set(*db_,
                  "INSERT INTO notes (key, value) VALUES (?1, ?2) "
                  "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
    set.Bind(1, key);
    set.Bind(2, value);
    set.Step();
  });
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
