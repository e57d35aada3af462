#include "history/history.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "history/list_readings.h"
#include "history/local_history.h"
#include "history/postgres_history.h"
#include "platform/hub_error.h"

namespace grd {
namespace {

constexpr char kReportKey[] = "history";
constexpr char kFileKey[] = "history file";
constexpr char kServerKey[] = "history PostgreSQL";
constexpr char kSendKey[] = "history sending";
constexpr char kKeepKey[] = "history keeping";
constexpr char kFeedField[] = "Flow";

// Readings per insert on the server: a minute of a large site in one.
constexpr size_t kSendBatch = 7000;
// Alarm journal events per insert on the server.
constexpr size_t kJournalBatch = 1000;
// Minutes pruned per step, and the most a cycle spends pruning.
constexpr int kPruneMinutes = 10;
constexpr std::chrono::milliseconds kPruneBudget{150};
// The longest the keeper moves hours after an append (a large file's first move takes many runs).
constexpr std::chrono::seconds kKeeperBudget{20};

std::string DayOf(const DateTime& time) { return time.ToIsoText().substr(0, 10); }

// What stands at the file's name when it is not a file SQLite can open ("a folder"); empty for
// a file or nothing at all. Looked at without opening it: a FIFO would hold the open up.
std::string NotAFile(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (!fs::exists(status) || fs::is_regular_file(status)) return {};
  if (fs::is_directory(status)) return "a folder";
  if (fs::is_fifo(status)) return "a FIFO";
  return "not a file";
}

}  // namespace

std::string HistoryFilePath(const SiteContext& site) {
  return site.workDir + "\\" + kHistoryFileName;
}

std::string DefaultHistorySite() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "grd-hub";
  return name;
}

History::History(const SiteContext& site, HistorySettings settings)
    : site_(site), settings_(std::move(settings)) {
  if (settings_.site.empty()) settings_.site = DefaultHistorySite();
  if (!settings_.postgres.empty()) server_ = std::make_unique<PostgresHistory>(settings_);
}

History::~History() {
  {
    std::lock_guard lock(sendMutex_);
    stopping_ = true;
  }
  sendWake_.notify_all();
  // The last send asked for ends within the timeout; rows it cannot send wait in the file for
  // the next run.
  if (sender_.joinable()) sender_.join();
  stopCheck_ = true;  // a check under way stops at once; the next start checks again
  if (checker_.joinable()) checker_.join();
  // A move under way stops after its step; the next run goes on from there.
  stopKeeping_ = true;
  {
    std::lock_guard lock(keeperMutex_);
    keeperStopping_ = true;
  }
  keeperWake_.notify_all();
  if (keeper_.joinable()) keeper_.join();
}

void History::AskKeeper() {
  const bool checkpoint = local_->WalPages() >= kCheckpointPages;
  if (!checkpoint && !local_->HourToMove(cycle_)) return;
  {
    std::lock_guard lock(keeperMutex_);
    ++keeperAsked_;
    keeperTask_.cycle = cycle_;
    keeperTask_.checkpoint = keeperTask_.checkpoint || checkpoint;
    keeperTask_.written = local_->written();
    keeperTask_.path = path_;
    keeperTask_.generation = generation_;
    if (!keeper_.joinable()) {
      try {
        keeper_ = std::thread([this] { KeepLoop(); });
      } catch (const std::exception& e) {
        // No thread: the checkpoint as a commit made it before, nothing moved.
        keeperDone_ = keeperAsked_;
        keeperTask_.checkpoint = false;
        site_.log.Append(std::string("history: no thread to keep the file: ") + e.what());
        if (checkpoint) local_->Checkpoint();
        return;
      }
    }
  }
  keeperWake_.notify_all();
}

void History::KeepLoop() {
  std::unique_ptr<LocalHistory> keeper;  // the keeper's connection
  for (;;) {
    uint64_t asked;
    KeeperTask task;
    {
      std::unique_lock lock(keeperMutex_);
      keeperWake_.wait(lock, [this] { return keeperStopping_ || keeperAsked_ > keeperDone_; });
      if (keeperStopping_) break;
      asked = keeperAsked_;
      task = keeperTask_;
      keeperTask_.checkpoint = false;
    }
    Keep(keeper, task);
    {
      std::lock_guard lock(keeperMutex_);
      keeperDone_ = asked;
    }
    keeperIdle_.notify_all();
  }
  keeper.reset();
  {
    std::lock_guard lock(keeperMutex_);
    keeperDone_ = keeperAsked_;
  }
  keeperIdle_.notify_all();
}

void History::Keep(std::unique_ptr<LocalHistory>& keeper, const KeeperTask& task) {
  const auto hook = [this](std::string_view what) {
    if (keeperHook_) keeperHook_(what);
  };
  try {
    if (!keeper || keeper->written() != task.written) {
      keeper.reset();  // a file moved aside is not checkpointed on the way out
      std::error_code error;
      if (!std::filesystem::is_regular_file(task.path, error)) return;  // the cycle sees to it
      keeper = LocalHistory::OpenKeeper(task.path, HistoryFilePath(site_), task.written);
    }
    if (task.checkpoint) {
      hook("checkpoint");
      keeper->Checkpoint([&] { hook("checkpointed"); });
    }
    // Moves until the hours closed are in blocks, the next append comes, or the budget is spent.
    const auto start = std::chrono::steady_clock::now();
    while (!stopKeeping_ && !appending_ &&
           std::chrono::steady_clock::now() - start < kKeeperBudget) {
      const bool moved = keeper->MoveStep(task.cycle);
      if (keeper->WalPages() >= kCheckpointPages) {
        hook("checkpoint");
        keeper->Checkpoint([&] { hook("checkpointed"); });
      }
      if (!moved) break;
    }
    site_.reporter.Clear(kKeepKey);
  } catch (const HistoryFileDamaged& e) {
    keeper.reset();
    std::lock_guard lock(fileMutex_);
    if (task.generation == generation_) sendDamage_ = "is damaged: " + e.cause();
  } catch (const std::exception& e) {
    keeper.reset();  // opened afresh next time
    site_.reporter.Problem(kKeepKey, std::string("history: ") + e.what());
  }
}

void History::WaitForKeeper() {
  std::unique_lock lock(keeperMutex_);
  keeperIdle_.wait(lock, [this] { return keeperDone_ >= keeperAsked_; });
}

void History::AskForSend() {
  {
    std::lock_guard lock(sendMutex_);
    ++sendsAsked_;
    sendCycle_ = cycle_;
    if (!sender_.joinable()) sender_ = std::thread([this] { SendLoop(); });
  }
  sendWake_.notify_all();
}

void History::SendLoop() {
  for (;;) {
    uint64_t asked;
    DateTime cycle;
    {
      std::unique_lock lock(sendMutex_);
      sendWake_.wait(lock, [this] { return stopping_ || sendsAsked_ > sendsDone_; });
      // A cycle that asked is still served at a stop (a lone `cycle` sends its rows too).
      if (sendsAsked_ == sendsDone_) break;
      asked = sendsAsked_;
      cycle = sendCycle_;
    }
    SendUnsent(cycle);
    {
      std::lock_guard lock(sendMutex_);
      sendsDone_ = asked;
    }
    sendDone_.notify_all();
  }
  // Whoever waits for sends is not left waiting by a stop.
  {
    std::lock_guard lock(sendMutex_);
    sendsDone_ = sendsAsked_;
  }
  sendDone_.notify_all();
}

void History::WaitForSends() {
  std::unique_lock lock(sendMutex_);
  sendDone_.wait(lock, [this] { return sendsDone_ >= sendsAsked_; });
}

void History::WaitForFileCheck() {
  std::unique_lock lock(checkMutex_);
  checkDone_.wait(lock, [this] { return !checking_; });
}

void History::StartFileCheck(const std::filesystem::path& file, const std::string& why) {
  {
    std::lock_guard lock(checkMutex_);
    if (checking_) return;  // one at a time
    checking_ = true;
    checkGeneration_ = generation_;
  }
  if (checker_.joinable()) checker_.join();
  // On a thread of its own: a large file takes seconds to read through, which no cycle waits
  // for.
  try {
    checker_ = std::thread([this, file, why] {
      std::optional<std::string> damage;
      try {
        damage = LocalHistory::QuickCheck(file, HistoryFilePath(site_), &stopCheck_);
      } catch (const std::exception& e) {
        if (!stopCheck_) {
          site_.log.Append("history: the check of the file " + why + " did not run: " + e.what());
        }
      }
      {
        std::lock_guard lock(checkMutex_);
        if (damage) checkDamage_ = "is damaged (found by the check " + why + "): " + *damage;
        checking_ = false;
      }
      checkDone_.notify_all();
    });
  } catch (const std::exception& e) {
    site_.log.Append("history: the check of the file " + why + " did not run: " + e.what());
    std::lock_guard lock(checkMutex_);
    checking_ = false;
  }
}

void History::NoteFeedSample(std::string_view plant, const DateTime& modified,
                             const std::string& flow) {
  std::lock_guard lock(feedsMutex_);
  feeds_[std::string(plant)] = {modified, flow};
}

bool History::OpenLocal() {
  if (local_) return true;
  const std::string file = HistoryFilePath(site_);
  try {
    const std::filesystem::path path = site_.paths().Resolve(file);
    path_ = path;
    if (const std::string what = NotAFile(path); !what.empty()) {
      throw HubError(file, "is " + what + ", not a file");
    }
    std::error_code error;
    const bool existed = std::filesystem::exists(path, error);
    try {
      local_ = std::make_unique<LocalHistory>(path, file);
      local_->LeaveCheckpointsToKeeper();
      latest_ = local_->Things(settings_.site);
    } catch (const HistoryFileDamaged& e) {
      local_.reset();
      if (!Renew("is damaged: " + e.cause())) return false;
    }
    if (server_) {
      site_.log.Append("History: " + file + ", sent to PostgreSQL " +
                       ConnectionForMessages(settings_.postgres));
    }
    if (!opened_) {
      opened_ = true;
      if (existed && !renewed_) StartFileCheck(path, "at the start");
    }
    return true;
  } catch (const std::exception& e) {
    local_.reset();
    site_.reporter.Problem(kReportKey,
                           std::string("history: ") + e.what() + "; the cycle goes on without it");
    return false;
  }
}

void History::BeginCycle(const DateTime& cycleTime) {
  if (!settings_.enabled) return;
  cycle_ = cycleTime;
  // Only the run's first cycle: when the file cannot be had then, the first cycle that can keep
  // it keeps every reading it has no row of, rather than lose what moved meanwhile.
  if (baselined_) return;
  baselined_ = true;
  if (!OpenLocal()) return;
  // A fresh file in place of a damaged one takes every reading as the lists hold it.
  if (renewed_) return;
  // What the lists hold was kept when the file has it; a thing the file has no row of starts
  // from what the lists hold; a reading of a known thing that is not in the file is kept now.
  try {
    for (const ListReading& reading : ReadListReadings(site_)) {
      KeptThing& thing = latest_[{reading.kind, reading.name}];
      if (thing.id == 0 || local_->Kept(thing.id, reading.reported)) {
        thing.latest = reading.reported;
      }
    }
  } catch (const HistoryFileDamaged& e) {
    pendingDamage_ = "is damaged: " + e.cause();  // mended before the append
  } catch (const std::exception& e) {
    site_.reporter.Problem(kReportKey,
                           std::string("history: ") + e.what() + "; the cycle goes on without it");
    local_.reset();
  }
}

void History::EndCycle() {
  if (!settings_.enabled) return;
  EndCycle(ReadListReadings(site_));
}

void History::EndCycle(const std::vector<ListReading>& readings) {
  if (!settings_.enabled) return;
  // The keeper stops moving hours once its step is in, and is asked again after the append.
  appending_ = true;
  struct Appended {
    std::atomic<bool>& flag;
    ~Appended() { flag = false; }
  } appended{appending_};
  if (!OpenLocal()) return;
  if (const std::optional<std::string> damage = FindDamage(); damage && !Renew(*damage)) return;
  std::map<std::string, std::pair<DateTime, std::string>> feeds;
  {
    std::lock_guard lock(feedsMutex_);
    feeds.swap(feeds_);
  }
  std::vector<ListReading> samples;  // the plant feeds' flows as readings
  samples.reserve(feeds.size());
  for (const auto& [plant, sample] : feeds) {
    samples.push_back({kKindPlantFeed,
                       plant,
                       sample.first,
                       {{kFeedField, sample.second, NumberOf(sample.second)}}});
  }
  // The readings are appended as they stand, with the things they belong to; the times kept move
  // only once the append is in.
  std::vector<HistoryAppend> moved;
  auto append = [&] {
    moved.clear();
    moved.reserve(readings.size() + samples.size());
    auto add = [&](const ListReading& reading) {
      KeptThing& thing = latest_[{reading.kind, reading.name}];
      if (thing.latest == reading.reported) return;
      moved.push_back({&thing, &reading});
    };
    for (const ListReading& reading : readings) add(reading);
    for (const ListReading& sample : samples) add(sample);
    const size_t kept = local_->Append(settings_.site, cycle_, moved, server_ != nullptr);
    for (const HistoryAppend& item : moved) item.thing->latest = item.reading->reported;
    return kept;
  };

  try {
    size_t kept = 0;
    try {
      kept = append();
    } catch (const HistoryFileDamaged& e) {
      // Into a fresh file at once, every reading as the lists hold it.
      if (!Renew("is damaged: " + e.cause())) return;
      kept = append();
    }
    {
      std::lock_guard lock(countersMutex_);
      counters_.rowsWritten += kept;
    }
    Prune();
    appending_ = false;
    AskKeeper();
    site_.reporter.Clear(kReportKey);
  } catch (const HistoryFileDamaged& e) {
    pendingDamage_ = "is damaged: " + e.cause();  // mended by the next cycle
    return;
  } catch (const std::exception& e) {
    // The readings stay new: the next cycle that can write keeps them.
    site_.reporter.Problem(kReportKey,
                           std::string("history: ") + e.what() + "; the cycle goes on without it");
    local_.reset();
    return;
  }
  if (server_) AskForSend();
}

void History::Prune() {
  const std::string today = DayOf(cycle_);
  if (!pruning_ && local_->Note("last prune").value_or("") == today) return;
  // Nothing unsent is pruned: the prune waits (and goes on) once the server has every row.
  if (local_->HasUnsent()) return;
  pruning_ = true;
  const DateTime cutoff = cycle_.AddSeconds(-86400LL * settings_.keepDays);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < kPruneBudget) {
    if (!local_->PruneStep(cutoff, kPruneMinutes)) {
      local_->SetNote("last prune", today);
      pruning_ = false;
      return;
    }
  }
}

std::optional<std::string> History::FindDamage() {
  if (pendingDamage_) return std::exchange(pendingDamage_, std::nullopt);
  {
    std::lock_guard lock(checkMutex_);
    if (checkDamage_ && checkGeneration_ == generation_) {
      return std::exchange(checkDamage_, std::nullopt);
    }
  }
  {
    std::lock_guard lock(fileMutex_);
    if (sendDamage_) return std::exchange(sendDamage_, std::nullopt);
  }
  LocalHistory::FileCheck found = local_->CheckFile();
  if (found.checkPages) {
    StartFileCheck(path_, "after another program wrote it");
  }
  return found.damage;
}

bool History::Renew(const std::string& what) {
  const std::string file = HistoryFilePath(site_);
  std::string message = "history: " + file + " " + what;
  std::unique_ptr<LocalHistory> old = std::move(local_);
  try {
    const std::filesystem::path path = site_.paths().Resolve(file);
    std::lock_guard lock(fileMutex_);
    ++generation_;
    sendDamage_.reset();
    // Neither connection to the old file may checkpoint when it closes: that removes the -wal
    // and -shm by their names, the fresh file's by then.
    if (sendLocal_) sendLocal_->Abandon();
    sendLocal_.reset();
    if (old) old->Abandon();
    const MovedAside moved = MoveHistoryAside(path, site_.clock.Now());
    auto fresh = std::make_unique<LocalHistory>(path, file);
    fresh->LeaveCheckpointsToKeeper();
    const CarriedOver carried = old ? old->CarryUnsentInto(*fresh) : CarriedOver{};
    old.reset();
    latest_ = fresh->Things(settings_.site);
    local_ = std::move(fresh);
    message += ", noticed " + site_.clock.Now().ToIsoText();
    if (!moved.name.empty() || !moved.beside.empty()) {
      message += "; moved aside to ";
      message += moved.name.empty() ? moved.beside.front() : moved.name;
      for (size_t i = moved.name.empty() ? 1 : 0; i < moved.beside.size(); ++i) {
        message += ", " + moved.beside[i];
      }
    }
    message += "; a fresh file keeps the history from here on";
    if (carried.readings > 0) {
      message += ", with the " + std::to_string(carried.readings) + " unsent readings carried over";
    }
    if (!carried.complete) message += "; some unsent readings could not be read and stay behind";
  } catch (const std::exception& e) {
    local_.reset();
    site_.reporter.Problem(kFileKey, message + "; no fresh file could be made (" + e.what() +
                                         "); the cycle goes on without it");
    return false;
  }
  renewed_ = true;
  pendingDamage_.reset();
  site_.reporter.Problem(kFileKey, message);
  return true;
}

bool History::OpenSendLocal() {
  if (sendLocal_) return true;
  const std::string file = HistoryFilePath(site_);
  const std::filesystem::path path = site_.paths().Resolve(file);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;  // the cycle sees to it
  sendLocal_ = std::make_unique<LocalHistory>(path, file);
  sendLocal_->NeverCheckpoint();
  return true;
}

void History::SendUnsent(const DateTime& cycle) {
  const auto deadline = PostgresHistory::Clock::now() + settings_.timeout;
  size_t sent = 0;
  uint64_t generation = 0;
  // The file is the cycle's to check and renew: a damage met here is left to the next cycle, and
  // rows read before a renewal are not marked in the fresh file (they are there again, unsent;
  // the server keeps each row once).
  try {
    // The alarms' journal first: a few events a cycle, which a long wait of readings (after an
    // outage) does not hold up. Its watermark moves only once the server has the events.
    bool timeLeft = true;
    for (bool more = true; more && timeLeft;) {
      std::vector<JournalRow> events;
      {
        std::lock_guard lock(fileMutex_);
        generation = generation_;
        if (!OpenSendLocal()) return;
        events = sendLocal_->UnsentJournal(settings_.site, kJournalBatch);
      }
      if (events.empty()) break;
      server_->SendJournal(events, deadline);
      {
        std::lock_guard lock(fileMutex_);
        if (generation != generation_ || !sendLocal_) break;
        sendLocal_->MarkJournalSentUpTo(events.back().seq);
      }
      sent += events.size();
      more = events.size() == kJournalBatch;
      timeLeft = PostgresHistory::Clock::now() < deadline;  // else the rest goes with the next send
    }
    while (timeLeft) {
      UnsentBatch batch;
      {
        std::lock_guard lock(fileMutex_);
        generation = generation_;
        if (!OpenSendLocal()) return;
        batch = sendLocal_->Unsent(kSendBatch);
      }
      if (batch.readings == 0) break;
      server_->Send(batch.rows, deadline);
      {
        std::lock_guard lock(fileMutex_);
        if (generation != generation_ || !sendLocal_) break;
        sendLocal_->MarkSentUpTo(batch.lastId);
      }
      sent += batch.rows.size();
      if (batch.readings < kSendBatch || PostgresHistory::Clock::now() >= deadline) break;
    }
    if (sent > 0) {
      {
        std::lock_guard lock(fileMutex_);
        if (generation == generation_ && sendLocal_) {
          sendLocal_->SetNote("last send", cycle.ToIsoText());
        }
      }
      std::lock_guard lock(countersMutex_);
      counters_.lastSend = cycle;
    }
    site_.reporter.Clear(kServerKey);
  } catch (const PostgresError& e) {
    // Once while it lasts, whatever the cause says from one attempt to the next.
    if (!site_.reporter.Has(kServerKey)) {
      site_.reporter.Problem(
          kServerKey, "history: PostgreSQL " + ConnectionForMessages(settings_.postgres) + ": " +
                          e.what() + "; rows wait in " + kHistoryFileName + " until it is back");
    }
  } catch (const HistoryFileDamaged& e) {
    std::lock_guard lock(fileMutex_);
    if (generation == generation_) {
      sendDamage_ = "is damaged: " + e.cause();
      if (sendLocal_) sendLocal_->Abandon();
      sendLocal_.reset();
    }
    return;
  } catch (const std::exception& e) {
    site_.reporter.Problem(kSendKey, std::string("history: ") + e.what());
    std::lock_guard lock(fileMutex_);
    sendLocal_.reset();  // opened afresh next time
    return;
  }
  site_.reporter.Clear(kSendKey);
  try {
    int64_t unsent = 0;
    {
      std::lock_guard lock(fileMutex_);
      if (!sendLocal_) return;
      unsent = sendLocal_->UnsentCount();
    }
    std::lock_guard lock(countersMutex_);
    counters_.rowsUnsent = unsent;
  } catch (const std::exception&) {
    // The count stays as it was; the next cycle counts again.
  }
}

HistoryCounters History::Counters() const {
  std::lock_guard lock(countersMutex_);
  return counters_;
}

}  // namespace grd
