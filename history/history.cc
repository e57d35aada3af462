#include "history/history.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <vector>

#include "history/list_readings.h"
#include "history/local_history.h"
#include "history/postgres_history.h"

namespace grd {
namespace {

constexpr char kReportKey[] = "history";
constexpr char kServerKey[] = "history PostgreSQL";
constexpr char kSendKey[] = "history sending";
constexpr char kFeedField[] = "Flow";

// Readings per insert on the server: a minute of a large site in one.
constexpr size_t kSendBatch = 7000;
// Minutes pruned per step, and the most a cycle spends pruning.
constexpr int kPruneMinutes = 10;
constexpr std::chrono::milliseconds kPruneBudget{150};

std::string DayOf(const DateTime& time) { return time.ToIsoText().substr(0, 10); }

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

void History::NoteFeedSample(std::string_view plant, const DateTime& modified,
                             const std::string& flow) {
  std::lock_guard lock(feedsMutex_);
  feeds_[std::string(plant)] = {modified, flow};
}

bool History::OpenLocal() {
  if (local_) return true;
  const std::string file = HistoryFilePath(site_);
  try {
    local_ = std::make_unique<LocalHistory>(site_.paths().Resolve(file), file);
    latest_ = local_->Things(settings_.site);
    if (server_) {
      site_.log.Append("History: " + file + ", sent to PostgreSQL " +
                       ConnectionForMessages(settings_.postgres));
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
  // What the lists hold was kept when the file has it; a thing the file has no row of starts
  // from what the lists hold; a reading of a known thing that is not in the file is kept now.
  try {
    for (const ListReading& reading : ReadListReadings(site_)) {
      KeptThing& thing = latest_[{reading.kind, reading.name}];
      if (thing.id == 0 || local_->Kept(thing.id, reading.reported)) {
        thing.latest = reading.reported;
      }
    }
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
  if (!settings_.enabled || !OpenLocal()) return;
  // The readings are appended as they stand, with the things they belong to; the times kept move
  // only once the append is in.
  std::vector<HistoryAppend> moved;
  moved.reserve(readings.size() + 16);
  auto add = [&](const ListReading& reading) {
    KeptThing& thing = latest_[{reading.kind, reading.name}];
    if (thing.latest == reading.reported) return;
    moved.push_back({&thing, &reading});
  };
  for (const ListReading& reading : readings) add(reading);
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
  for (const ListReading& sample : samples) add(sample);

  try {
    const size_t kept = local_->Append(settings_.site, cycle_, moved, server_ != nullptr);
    for (const HistoryAppend& item : moved) item.thing->latest = item.reading->reported;
    {
      std::lock_guard lock(countersMutex_);
      counters_.rowsWritten += kept;
    }
    Prune();
    site_.reporter.Clear(kReportKey);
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

void History::SendUnsent(const DateTime& cycle) {
  const auto deadline = PostgresHistory::Clock::now() + settings_.timeout;
  size_t sent = 0;
  try {
    if (!sendLocal_) {
      const std::string file = HistoryFilePath(site_);
      sendLocal_ = std::make_unique<LocalHistory>(site_.paths().Resolve(file), file);
    }
  } catch (const std::exception& e) {
    site_.reporter.Problem(kSendKey, std::string("history: ") + e.what());
    return;  // the next cycle's send tries again
  }
  LocalHistory* local = sendLocal_.get();
  try {
    for (;;) {
      const UnsentBatch batch = local->Unsent(kSendBatch);
      if (batch.readings == 0) break;
      server_->Send(batch.rows, deadline);
      local->MarkSentUpTo(batch.lastId);
      sent += batch.rows.size();
      if (batch.readings < kSendBatch || PostgresHistory::Clock::now() >= deadline) break;
    }
    if (sent > 0) {
      local->SetNote("last send", cycle.ToIsoText());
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
  } catch (const std::exception& e) {
    site_.reporter.Problem(kSendKey, std::string("history: ") + e.what());
    sendLocal_.reset();  // opened afresh next time
    return;
  }
  site_.reporter.Clear(kSendKey);
  try {
    const int64_t unsent = local->UnsentCount();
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
