// The readings' history. The minute cycle calls BeginCycle before its station tasks and EndCycle
// after its station and logger tasks; EndCycle appends every reading whose time moved since the
// last one kept (a station's Time: its four values; a logger's Tanggal: Press, Flow, Batt; a
// plant feed's status file time: the flow the tick read) to "history.sqlite" in WorkDir, in one
// transaction, prunes old rows once a day a little at a time, and, when the site names a
// PostgreSQL server, has a thread of its own send the unsent rows there oldest first, each
// attempt within the site's timeout: the cycle never waits for the server. The same sends carry
// the alarms' journal, which the alarms keep in the same file (LocalHistory::UnsentJournal).
//
// The history only reads the lists. It never throws: a file that cannot be written is reported
// once through the site's reporter (key "history"), as is its return; a server that cannot be
// reached likewise (key "history PostgreSQL"), its rows kept unsent until it is back.
//
// Between cycles a thread of the history's own (the keeper) checkpoints the file when a cycle's
// append left the write-ahead log long, and moves closed hours into blocks
// (LocalHistory::MoveStep), on a connection of its own: the cycle asks it after its append and
// never waits for it, and it stops moving when the next append comes.
//
// The file is checked before each append (LocalHistory::CheckFile), and its pages once at the
// start with PRAGMA quick_check, on a thread of its own (as are those of a large file that
// another program wrote into). A file removed, replaced, truncated, overwritten or found
// damaged is reported (key "history file"; the problem stands, so /health lists it until the hub
// stops), moved aside under a dated name with its -wal and -shm, and a fresh file takes its
// place at once: the unsent readings that can still be read are carried into it, and the
// readings the lists hold now are written into it again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "history/history_row.h"
#include "history/history_settings.h"
#include "history/list_readings.h"
#include "history/local_history.h"
#include "platform/site_context.h"

namespace grd {

class PostgresHistory;

// The history's file of a site: WorkDir + "\history.sqlite".
std::string HistoryFilePath(const SiteContext& site);

// The host's name: a site without [history] site names its rows so.
std::string DefaultHistorySite();

struct HistoryCounters {
  uint64_t rowsWritten = 0;          // since the hub started
  int64_t rowsUnsent = 0;            // waiting for the server, after the last cycle
  std::optional<DateTime> lastSend;  // the last cycle that reached the server
};

class History {
 public:
  History(const SiteContext& site, HistorySettings settings);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // The flow the tick read from a plant's status file, with the file's time. Any thread.
  void NoteFeedSample(std::string_view plant, const DateTime& modified, const std::string& flow);

  // Before the station tasks. The first cycle of a run takes the times the lists hold now for
  // the stations and loggers the file has none of, so it keeps only what moved during it.
  void BeginCycle(const DateTime& cycleTime);
  // After the station and logger tasks: the lists read back here, or as another walk of them
  // read them (ListReadingOf), so they are not read twice.
  void EndCycle();
  void EndCycle(const std::vector<ListReading>& readings);
  bool enabled() const { return settings_.enabled; }

  // Waits until the rows of every cycle ended so far have been offered to the server: sent, or
  // kept unsent because it could not take them. At once without a server.
  void WaitForSends();
  // Waits until a check of the file's pages (the one at the start) has ended.
  void WaitForFileCheck();
  // Waits until the keeper has done what the cycles ended so far asked of it.
  void WaitForKeeper();
  // Called by the keeper with "checkpoint" before a checkpoint and "checkpointed" once its pages
  // are in the file (before the file's state is taken). For tests; set before the first cycle.
  void SetKeeperHook(std::function<void(std::string_view)> hook) { keeperHook_ = std::move(hook); }

  HistoryCounters Counters() const;
  const HistorySettings& settings() const { return settings_; }

 private:
  bool OpenLocal();
  // What befell the file since the last append, as the checks found it; nothing when sound.
  std::optional<std::string> FindDamage();
  // Moves the file aside (what: what befell it) and starts a fresh one, reported once. False
  // when no fresh file could be had (reported): the cycle goes on without.
  bool Renew(const std::string& what);
  // Checks the file's pages on the checker's thread; the next cycle after takes what it found.
  void StartFileCheck(const std::filesystem::path& file, const std::string& why);
  void Prune();
  void AskForSend();
  void SendLoop();
  // The sender's connection to the file, opened when there is none (under fileMutex_); false
  // when no file stands at the name (the cycle sees to it).
  bool OpenSendLocal();
  // Sends the alarms' journal events and the readings that wait, oldest first, within the timeout.
  void SendUnsent(const DateTime& cycle);
  // After an append: asks the keeper for a checkpoint when the log is long, and for the move of
  // the hours the cycle closed.
  void AskKeeper();
  void KeepLoop();
  struct KeeperTask {
    DateTime cycle;
    bool checkpoint = false;
    std::shared_ptr<LocalHistory::Written> written;  // the cycle's connection's
    std::filesystem::path path;
    uint64_t generation = 0;
  };
  // One task on the keeper's connection (opened anew for another file).
  void Keep(std::unique_ptr<LocalHistory>& keeper, const KeeperTask& task);

  const SiteContext& site_;
  HistorySettings settings_;
  std::unique_ptr<LocalHistory> local_;
  // The sender's: the server and a connection of its own to the file (under fileMutex_).
  std::unique_ptr<PostgresHistory> server_;
  std::unique_ptr<LocalHistory> sendLocal_;
  // The file's generation (one more at each fresh file), the sender's connection, and a damage
  // that the sender or the keeper met, for the cycle to mend. Written by the cycle's thread under
  // the lock.
  std::mutex fileMutex_;
  uint64_t generation_ = 0;
  std::optional<std::string> sendDamage_;
  // A damage the cycle's own reads met before its append.
  std::optional<std::string> pendingDamage_;
  std::filesystem::path path_;  // the file's host path, as last opened
  bool renewed_ = false;        // a fresh file took the place of a damaged one in this run
  bool opened_ = false;         // the file was opened once in this run
  // The check of the file's pages, and what it found in the file of that generation.
  std::thread checker_;
  std::atomic<bool> stopCheck_{false};
  std::mutex checkMutex_;
  std::condition_variable checkDone_;
  bool checking_ = false;
  uint64_t checkGeneration_ = 0;
  std::optional<std::string> checkDamage_;
  std::mutex sendMutex_;
  std::condition_variable sendWake_;
  std::condition_variable sendDone_;
  uint64_t sendsAsked_ = 0;
  uint64_t sendsDone_ = 0;
  DateTime sendCycle_;  // the last cycle that asked
  bool stopping_ = false;
  std::thread sender_;
  // The keeper and what it was asked (under keeperMutex_).
  std::thread keeper_;
  std::mutex keeperMutex_;
  std::condition_variable keeperWake_;
  std::condition_variable keeperIdle_;
  uint64_t keeperAsked_ = 0;
  uint64_t keeperDone_ = 0;
  bool keeperStopping_ = false;
  KeeperTask keeperTask_;
  std::atomic<bool> stopKeeping_{false};
  std::atomic<bool> appending_{false};  // a cycle's append is under way: the keeper stops moving
  std::function<void(std::string_view)> keeperHook_;
  std::map<ThingKey, KeptThing> latest_;
  bool baselined_ = false;
  DateTime cycle_;
  bool pruning_ = false;  // a prune is under way

  mutable std::mutex feedsMutex_;
  std::map<std::string, std::pair<DateTime, std::string>> feeds_;  // plant -> newest sample

  mutable std::mutex countersMutex_;
  HistoryCounters counters_;
};

}  // namespace grd
