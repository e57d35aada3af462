/*
 * Keeps the alarms' states and journal in a SQLite file in WAL mode. Open reuses the connection
 * while the file under the name is the same one, by device and inode, and reopens otherwise,
 * setting renewed_ when it replaces a connection. Save then rewrites every kept alarm into the new
 * file instead of only the changed ones. Load clears renewed_, because its result already comes
 * from the new file. Journal events are appended with a random uid, and Journal reads them back by
 * time.
 */
#include "alarms/alarm_store.h"

#include <sys/stat.h>

#include "platform/hub_error.h"
#include "stations/sqlite_connection.h"

namespace grd {
namespace {

// alarm_states holds one row per non-quiet alarm, keyed by its id; alarm_journal only grows,
// ordered by seq.
constexpr char kSchema[] = R"(
CREATE TABLE IF NOT EXISTS alarm_states (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  source TEXT NOT NULL,
  priority TEXT NOT NULL,
  phase TEXT NOT NULL,
  since TEXT NOT NULL,
  count INTEGER NOT NULL,
  last_sample TEXT,
  shelved_until TEXT,
  shelve_reason TEXT NOT NULL,
  shelved_by TEXT NOT NULL,
  value TEXT NOT NULL,
  message TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS alarm_journal (
  seq INTEGER PRIMARY KEY,
  at TEXT NOT NULL,
  id TEXT NOT NULL,
  kind TEXT NOT NULL,
  source TEXT NOT NULL,
  priority TEXT NOT NULL,
  transition TEXT NOT NULL,
  value TEXT NOT NULL,
  message TEXT NOT NULL,
  who TEXT NOT NULL,
  note TEXT NOT NULL,
  uid TEXT
);
CREATE INDEX IF NOT EXISTS alarm_journal_at ON alarm_journal (at);
)";

// An event's uid: 128 random bits as hex, given when it is journaled and never changed, so the
// event keeps its key on the PostgreSQL server whatever becomes of its seq (a fresh file numbers
// from 1 again).
constexpr char kNewUid[] = "lower(hex(randomblob(16)))";

// A journal made before events had a uid gets the column, and every event without one its uid.
void GiveEventsUids(SqliteConnection& db) {
  // Returns early without a transaction when the uid column exists and no row lacks a uid.
  bool hasUid = false;
  {
    Statement column(db, "SELECT 1 FROM pragma_table_info('alarm_journal') WHERE name = 'uid'");
    hasUid = column.Step();
  }
  if (hasUid) {
    Statement without(db, "SELECT 1 FROM alarm_journal WHERE uid IS NULL LIMIT 1");
    if (!without.Step()) return;
  }
  // Adding the column and filling it commit together, so a failure cannot leave the column in
  // place with rows still empty.
  SqliteTransaction transaction(db);
  if (!hasUid) db.Execute("ALTER TABLE alarm_journal ADD COLUMN uid TEXT");
  db.Execute(std::string("UPDATE alarm_journal SET uid = ") + kNewUid + " WHERE uid IS NULL");
  transaction.Commit();
}

FieldValue TimeOrNull(const std::optional<DateTime>& time) {
  if (!time) return FieldValue{};
  return time->ToIsoText();
}

std::optional<DateTime> TimeColumn(const Statement& statement, int index) {
  if (statement.ColumnIsNull(index)) return std::nullopt;
  // Text that ParseIso cannot read comes back as nothing, the same as NULL.
  return DateTime::ParseIso(statement.ColumnText(index));
}

std::optional<AlarmTransition> TransitionFromName(std::string_view name) {
  for (AlarmTransition t :
       {AlarmTransition::kRaised, AlarmTransition::kCleared, AlarmTransition::kAcknowledged,
        AlarmTransition::kShelved, AlarmTransition::kUnshelved, AlarmTransition::kNotified,
        AlarmTransition::kNotificationFailed}) {
    if (AlarmTransitionName(t) == name) return t;
  }
  return std::nullopt;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

AlarmStore::AlarmStore(std::filesystem::path file, bool checkpoint)
    : file_(std::move(file)), checkpoint_(checkpoint) {}

AlarmStore::~AlarmStore() { Close(); }

void AlarmStore::Close() {
  // Does nothing on a store that was never opened or is already closed.
  if (!db_) return;
  // The name may belong to a fresh file by now: no checkpoint into it on the way out.
  if (!checkpoint_) sqlite3_db_config(db_->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  db_.reset();
}

void AlarmStore::Open() {
  struct stat now {};
  const bool there = ::stat(file_.c_str(), &now) == 0;
  // Reuses the connection only while the name still leads to the file that was opened; a removed
  // or replaced file makes it reopen.
  if (db_ && there && SameFile(now, opened_)) return;
  // A directory or any other non-regular file at the path throws instead of being opened.
  if (there && !S_ISREG(now.st_mode)) {
    throw HubError(file_.string(), "is no normal file; the alarms' states are not kept");
  }
  const bool hadOne = db_ != nullptr;
  Close();
  auto db = std::make_unique<SqliteConnection>(file_, file_.string(), true);
  db->Execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  db->Execute(kSchema);
  GiveEventsUids(*db);
  // The history's connection makes the checkpoints while it is there.
  if (!checkpoint_) sqlite3_wal_hook(db->handle(), nullptr, nullptr);
  // If stat fails, opened_ is zeroed, so the next Open sees no match and reopens.
  if (::stat(file_.c_str(), &opened_) != 0) opened_ = {};
  db_ = std::move(db);
  // The first open is not a renewal; only replacing a live connection means the new file may lack
  // alarms the caller holds.
  renewed_ = hadOne;
}

std::map<std::string, StoredAlarm> AlarmStore::Load() {
  Open();
  renewed_ = false;
  std::map<std::string, StoredAlarm> alarms;
  Statement read(*db_,
                 "SELECT id, kind, source, priority, phase, since, count, last_sample, "
                 "shelved_until, shelve_reason, shelved_by, value, message FROM alarm_states");
  while (read.Step()) {
    StoredAlarm a;
    a.id = read.ColumnText(0);
    a.kind = read.ColumnText(1);
    a.source = read.ColumnText(2);
    // Unknown priority or phase names fall back to medium and normal rather than failing.
    a.priority = AlarmPriorityFromName(read.ColumnText(3)).value_or(AlarmPriority::kMedium);
    a.state.phase = AlarmPhaseFromName(read.ColumnText(4)).value_or(AlarmPhase::kNormal);
    a.state.since = TimeColumn(read, 5).value_or(DateTime{});
    a.state.count = static_cast<int>(read.ColumnInteger(6));
    a.state.lastSample = TimeColumn(read, 7);
    a.state.shelvedUntil = TimeColumn(read, 8);
    a.shelveReason = read.ColumnText(9);
    a.shelvedBy = read.ColumnText(10);
    a.value = read.ColumnText(11);
    a.message = read.ColumnText(12);
    alarms.emplace(a.id, std::move(a));
  }
  return alarms;
}

// States and journal rows are written in one transaction, so either all are kept or none are.
void AlarmStore::Save(const std::vector<StoredAlarm>& changed,
                      const std::function<std::vector<StoredAlarm>()>& everyKept,
                      const std::vector<AlarmEvent>& events) {
  Open();
  SqliteTransaction transaction(*db_);
  Statement put(*db_,
                "INSERT OR REPLACE INTO alarm_states (id, kind, source, priority, phase, since, "
                "count, last_sample, shelved_until, shelve_reason, shelved_by, value, message) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  Statement drop(*db_, "DELETE FROM alarm_states WHERE id = ?");
  auto write = [&](const StoredAlarm& a) {
    // Quiet alarms are deleted instead of stored, so the table keeps only alarms with something to
    // remember.
    if (a.state.Quiet()) {
      drop.Reset();
      drop.Bind(1, a.id);
      drop.Step();
      return;
    }
    put.Reset();
    put.Bind(1, a.id);
    put.Bind(2, a.kind);
    put.Bind(3, a.source);
    put.Bind(4, std::string(AlarmPriorityName(a.priority)));
    put.Bind(5, std::string(AlarmPhaseName(a.state.phase)));
    put.Bind(6, a.state.since.ToIsoText());
    put.Bind(7, int64_t{a.state.count});
    put.Bind(8, TimeOrNull(a.state.lastSample));
    put.Bind(9, TimeOrNull(a.state.shelvedUntil));
    put.Bind(10, a.shelveReason);
    put.Bind(11, a.shelvedBy);
    put.Bind(12, a.value);
    put.Bind(13, a.message);
    put.Step();
  };
  if (renewed_) {
    // After a renewal, everyKept is called to restore the full set into the fresh file; otherwise
    // only the changed alarms are written.
    for (const StoredAlarm& alarm : everyKept()) write(alarm);
  } else {
    for (const StoredAlarm& alarm : changed) write(alarm);
  }
  // The uid is made by SQLite for each inserted row, not bound from the event.
  Statement journal(*db_,
                    std::string("INSERT INTO alarm_journal (at, id, kind, source, priority, "
                                "transition, value, message, who, note, uid) VALUES (?, ?, ?, ?, "
                                "?, ?, ?, ?, ?, ?, ") +
                        kNewUid + ")");
  for (const AlarmEvent& e : events) {
    journal.Reset();
    journal.Bind(1, e.at.ToIsoText());
    journal.Bind(2, e.id);
    journal.Bind(3, e.kind);
    journal.Bind(4, e.source);
    journal.Bind(5, std::string(AlarmPriorityName(e.priority)));
    journal.Bind(6, std::string(AlarmTransitionName(e.transition)));
    journal.Bind(7, e.value);
    journal.Bind(8, e.message);
    journal.Bind(9, e.who);
    journal.Bind(10, e.note);
    journal.Step();
  }
  transaction.Commit();
  renewed_ = false;
}

// Both ends are inclusive; rows are sorted by time, then by seq, so events of one instant keep
// their journal order.
std::vector<AlarmEvent> AlarmStore::Journal(const DateTime& from, const DateTime& to) {
  Open();
  Statement read(*db_,
                 "SELECT at, id, kind, source, priority, transition, value, message, who, note "
                 "FROM alarm_journal WHERE at >= ? AND at <= ? ORDER BY at, seq");
  read.Bind(1, from.ToIsoText());
  read.Bind(2, to.ToIsoText());
  std::vector<AlarmEvent> events;
  while (read.Step()) {
    AlarmEvent e;
    // An unreadable time becomes a default DateTime, and an unknown transition name becomes
    // raised.
    e.at = DateTime::ParseIso(read.ColumnText(0)).value_or(DateTime{});
    e.id = read.ColumnText(1);
    e.kind = read.ColumnText(2);
    e.source = read.ColumnText(3);
    e.priority = AlarmPriorityFromName(read.ColumnText(4)).value_or(AlarmPriority::kMedium);
    e.transition = TransitionFromName(read.ColumnText(5)).value_or(AlarmTransition::kRaised);
    e.value = read.ColumnText(6);
    e.message = read.ColumnText(7);
    e.who = read.ColumnText(8);
    e.note = read.ColumnText(9);
    events.push_back(std::move(e));
  }
  return events;
}

}  // namespace grd
