// The history's SQLite file, "history.sqlite" in WorkDir: every kept row, which readings have not
// reached the PostgreSQL server yet, the last time kept per station and logger, and the history's
// own notes (last prune, last send). WAL, so readers (the history command) never hold a cycle up.
//
// Each station, logger and plant feed of a site is a "thing" with a number; a reading is one row
// kept by (minute, thing, reported time) with its values together, so a cycle appends one row per
// thing that reported, at the newest end of the file. Closed hours are moved, between cycles, into
// a row per thing and two hours (history/history_blocks.h), so that a query for one thing reads a
// row of it every two hours rather than looking into every minute. Times are kept as whole seconds
// from 1970-01-01 00:00:00 of the lists' own clock. The view history_rows shows the rows a value a
// row, as the server's table holds them.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/history_row.h"
#include "history/list_readings.h"
#include "platform/hub_error.h"

struct sqlite3;

namespace grd {

class SqliteConnection;
class Statement;
struct StoredReading;

inline constexpr char kHistoryFileName[] = "history.sqlite";

// The largest file whose pages CheckFile checks itself (about 0.1 s; a file of 200 MB takes
// 0.4 s read from memory, 2.6 s from disk).
inline constexpr int64_t kCheckHereBytes = 64LL << 20;

// The most rows one query answers (the live view and its API ask through it).
inline constexpr size_t kMaxQueryRows = 10000;

// Frames of the write-ahead log after which it is checkpointed, as SQLite's own default.
inline constexpr int kCheckpointPages = 1000;

// Rows of one field (or all fields) of one thing, by reported time, both ends included.
struct HistoryQuery {
  std::string kind;
  std::string name;
  std::string field;  // empty: every field
  std::optional<DateTime> from;
  std::optional<DateTime> to;
  // The same name as a list written in the site's code page holds it, when that differs: the
  // rows of either are answered.
  std::string alsoName = {};
};

struct HistoryStatus {
  int64_t rows = 0;
  int64_t unsent = 0;
  std::optional<HistoryRow> oldestUnsent;
  std::string lastSend;  // "YYYY-MM-DD HH:MM:SS", empty when nothing was ever sent
  // The alarms' journal events waiting for the server; nothing when the file has no journal.
  std::optional<int64_t> unsentEvents;
};

// A thing the history keeps rows of, as the cycle knows it: its number in the file (0 while it has
// none) and the last reported time kept (or found in the lists at the start).
struct KeptThing {
  int64_t id = 0;
  std::optional<DateTime> latest;
};

// (kind, name)
using ThingKey = std::pair<std::string, std::string>;

// A reading to append, and the thing it belongs to (its number is filled in for a new thing).
struct HistoryAppend {
  KeptThing* thing;
  const ListReading* reading;
};

// Unsent rows, whole readings only, oldest first; lastId marks them sent (MarkSentUpTo).
struct UnsentBatch {
  std::vector<HistoryRow> rows;
  size_t readings = 0;
  int64_t lastId = 0;
};

// SQLite finds the file malformed or no database at all: it is damaged, not merely out of reach.
class HistoryFileDamaged : public HubError {
 public:
  using HubError::HubError;
};

// What a fresh file took over from a damaged one.
struct CarriedOver {
  size_t readings = 0;   // unsent readings now in the fresh file
  bool complete = true;  // false: the damaged file's unsent readings could not all be read
};

// The file and the files SQLite keeps beside it, as moved aside (names only).
struct MovedAside {
  std::string name;                 // the dated name the file has now; empty: nothing was there
  std::vector<std::string> beside;  // the dated names of its -wal, -shm that were there
};

// Moves whatever stands at `file` (a file, or a folder or FIFO in its place), with the -wal and
// -shm beside it, to "<name>.damaged-YYYYMMDD-HHMMSS" (then "-wal", "-shm" after it, as SQLite
// looks for them), so a fresh file can take the name; nothing is deleted. HubError when a name
// cannot be moved.
MovedAside MoveHistoryAside(const std::filesystem::path& file, const DateTime& when);

class LocalHistory {
 public:
  // Opens the file, made with its tables when missing. HubError (naming displayName) when it
  // cannot be opened or made, HistoryFileDamaged when SQLite finds it damaged. readOnly opens an
  // existing file only and makes nothing.
  LocalHistory(const std::filesystem::path& file, std::string displayName, bool readOnly = false);
  ~LocalHistory();
  LocalHistory(const LocalHistory&) = delete;
  LocalHistory& operator=(const LocalHistory&) = delete;

  // The things of a site the file knows (their latest time left unknown: see Kept).
  std::map<ThingKey, KeptThing> Things(const std::string& site);
  // Whether a reading of that thing at that time is kept.
  bool Kept(int64_t thing, const DateTime& reported);
  // Appends the readings of the site in one transaction (a reading already kept at its time is
  // passed over) and gives new things their number; unsent marks the readings for the server.
  // Returns the rows (values) kept. HubError on failure, with nothing of them kept and the
  // things' numbers as they were.
  size_t Append(const std::string& site, const DateTime& cycle,
                const std::vector<HistoryAppend>& readings, bool unsent);

  // The oldest unsent readings, at most `readings` of them, as rows.
  UnsentBatch Unsent(size_t readings);
  // Marks the unsent readings up to and including that batch's lastId as sent.
  void MarkSentUpTo(int64_t id);
  bool HasUnsent();

  // The alarms' journal (table alarm_journal, the alarms' own) goes to the server by a watermark
  // in the notes: the seq of the last event sent. It goes with the file: a fresh file starts its
  // journal and its watermark afresh. A file without the journal, or whose journal has no uids
  // yet (made before them: the alarms give them when they next open the file), sends nothing.
  // The oldest unsent events, at most `events`, up to the first without a uid, named for site.
  std::vector<JournalRow> UnsentJournal(const std::string& site, size_t events);
  // Marks the events up to and including seq as sent.
  void MarkJournalSentUpTo(int64_t seq);
  // The events waiting; nothing when the file has no journal.
  std::optional<int64_t> UnsentJournalCount();

  // One step of pruning: deletes the rows of the oldest `minutes` minutes that lie wholly before
  // cutoff; false when no row before the cutoff's minute is left (the prune is done). Call it
  // only while nothing is unsent.
  bool PruneStep(const DateTime& cutoff, int minutes);

  HistoryStatus Status();
  int64_t UnsentCount();
  // Rows matching the query in reported order (then field), at most limit (0: all), each
  // handed to `row`.
  void Query(const HistoryQuery& query, size_t limit,
             const std::function<void(const HistoryRow&)>& row);

  // The history's own notes ("last prune", "last send").
  std::optional<std::string> Note(const std::string& key);
  void SetNote(const std::string& key, const std::string& value);

  // What became of the file since this connection opened it or last wrote into it (one fstat of
  // the open file, one stat of its name): nothing while it is as this connection left it, else
  // what happened ("was removed", "was replaced by a folder", "was truncated ...", "was
  // overwritten ..."). A file written by anyone else (its times moved) has its header read and,
  // up to kCheckHereBytes, its pages checked (PRAGMA quick_check); a larger one is left to a
  // check of its own (checkPages set). A sound one is taken as it is now.
  struct FileCheck {
    std::optional<std::string> damage;
    bool checkPages = false;
  };
  FileCheck CheckFile();
  // Leaves the checkpoints (the only writes into the file itself) to the connection that makes
  // them (the keeper's, sharing the cycle's record), so that CheckFile on the cycle's connection
  // knows every write of the hub's own. For the sender's connection.
  void NeverCheckpoint();

  // The state of the file after the last checkpoint of the connections that make them, which
  // CheckFile takes as their own writes; shared by the cycle's connection and its keeper's.
  struct Written;
  const std::shared_ptr<Written>& written() const { return written_; }
  // A commit no longer checkpoints when the write-ahead log is long: it only notes its length
  // (WalPages), and a keeper connection on another thread checkpoints between cycles.
  void LeaveCheckpointsToKeeper();
  // Frames in the write-ahead log after this connection's last commit.
  int WalPages() const;
  // A connection of its own to an existing file (nothing is made) for the thread that works on it
  // between cycles: it never checkpoints by itself, and its checkpoints are taken as the writer's
  // own (the writer's `written`). HubError when the file cannot be opened.
  static std::unique_ptr<LocalHistory> OpenKeeper(const std::filesystem::path& file,
                                                  std::string displayName,
                                                  std::shared_ptr<Written> written);
  // A passive checkpoint: it waits for no reader or writer, and copies what it can. `copied` is
  // called once the pages are in the file, before the file's state is taken.
  void Checkpoint(const std::function<void()>& copied = {});
  // One step of moving closed hours into blocks: some things' readings of the oldest two hours not
  // moved yet, in one transaction. Hours are closed once the cycle is an hour past them, and only
  // those before the oldest unsent reading's are moved. False when nothing was left to move.
  bool MoveStep(const DateTime& cycle);
  // The first hour of the oldest block with rows left to move, when the cycle has closed its hours
  // (the unsent readings aside); a read that takes no lock.
  std::optional<int64_t> HourToMove(const DateTime& cycle);
  // Closes, when the object goes, without a checkpoint and without removing the -wal and -shm:
  // the names may belong to a fresh file by then.
  void Abandon();
  // Copies the unsent readings of this file into `fresh`, as far as they can be read.
  CarriedOver CarryUnsentInto(LocalHistory& fresh);

  // The first problem PRAGMA quick_check finds in the file (on a connection of its own), nothing
  // when it is sound. HubError when it cannot be opened or the check is stopped (stop set).
  static std::optional<std::string> QuickCheck(const std::filesystem::path& file,
                                               const std::string& displayName,
                                               const std::atomic<bool>* stop = nullptr);

 private:
  void MoveFromFirstLayout();
  // The seq after which the journal is unsent; nothing when the file has no journal (or, with
  // uids set, none with uids). A watermark past the journal's end (a journal made anew) is 0.
  std::optional<int64_t> JournalWatermark(bool uids);
  // Runs work; an error SQLite gives for a damaged file comes out as HistoryFileDamaged.
  template <typename Work>
  auto Checked(Work&& work) -> decltype(work());
  // Throws HistoryFileDamaged for `error` when the connection's last failure says damaged.
  void ThrowIfDamaged(const HubError& error) const;
  bool HeaderIsSqlite() const;
  static int WalHook(void* self, ::sqlite3* db, const char* name, int pages);
  // The view history_rows over both the minutes' rows and the blocks, made anew in a file whose
  // view predates the blocks.
  void MakeView();
  // Whether the file has blocks (one opened read-only may predate them).
  bool HasBlocks();
  // The minute below which every hour has been moved (the block under way starts there); nothing
  // before the first move.
  std::optional<int64_t> MovedBelow();
  // The reading of that thing at that time (seconds) in its block.
  bool InBlock(Statement& block, int64_t thing, int64_t reported);
  // Moves the readings of things [first, end) in the block's hours from `hour` into their blocks.
  void MoveThings(int64_t hour, int64_t first, int64_t end);
  // A minutes' row's values as SQLite reads them, when they read alike from a block; false when
  // they would not (the row then stays where it is).
  bool ReadStored(const std::string& vals, StoredReading& reading);

  std::filesystem::path file_;
  std::unique_ptr<SqliteConnection> db_;
  std::unique_ptr<Statement> kept_;
  // The file as opened (a path descriptor: it reads nothing and, closed, drops no lock of
  // SQLite's), and its state when this connection last wrote into it.
  int fileFd_ = -1;
  std::shared_ptr<Written> written_;
  bool keeperCheckpoints_ = false;  // commits leave the checkpoints to a keeper
  std::atomic<int> walPages_{0};
  // The keeper's: the block under way and the next thing of it to move; what SQLite reads tokens
  // of the minutes' rows as, where that is asked.
  int64_t movingHour_ = 0;
  int64_t movingThing_ = 0;
  std::unique_ptr<Statement> readsAs_;
  std::map<std::string, std::optional<std::string>, std::less<>> readTexts_;
  std::map<std::string, std::optional<double>, std::less<>> readNumbers_;
  // The prune's: where the rewrite of the blocks of the cutoff's hour stands.
  int64_t pruneHour_ = 0;
  int64_t pruneKey_ = 0;
};

// The query as the live view's API asks it: at most kMaxQueryRows rows, read-only, on a connection
// of its own that is closed before it returns; a missing file gives no rows.
std::vector<HistoryRow> QueryHistory(const std::filesystem::path& file, const HistoryQuery& query);
// The same, each row handed to `row` as it is read, so that no answer holds them all; returns how
// many were given.
size_t QueryHistory(const std::filesystem::path& file, const HistoryQuery& query,
                    const std::function<void(const HistoryRow&)>& row);

}  // namespace grd
