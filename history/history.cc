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

// Rows per insert on the server: a minute of a large site in one.
constexpr size_t kSendBatch = 25000;
// Rows looked at per prune step, and the most a cycle spends pruning.
constexpr int kPruneWindow = 2000;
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
    latest_ = local_->LatestTimes();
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
  for (const ListReading& reading : ReadListReadings(site_)) {
    latest_.try_emplace({reading.kind, reading.name}, reading.reported);
  }
}

void History::EndCycle() {
  if (!settings_.enabled) return;
  EndCycle(ReadListReadings(site_));
}

void History::EndCycle(const std::vector<ListReading>& readings) {
  if (!settings_.enabled || !OpenLocal()) return;
  std::vector<HistoryRow> rows;
  std::vector<std::pair<std::pair<std::string, std::string>, DateTime>> moved;
  size_t most = 0;  // every value moved, and a sample of each plant feed
  for (const ListReading& reading : readings) most += reading.values.size();
  rows.reserve(most + 16);
  auto add = [&](const std::string& kind, const std::string& name, const DateTime& reported,
                 const std::string& field, const std::string& text, std::optional<double> number) {
    rows.push_back({settings_.site, kind, name, field, reported, text, number, cycle_});
  };
  for (const ListReading& reading : readings) {
    std::pair<std::string, std::string> key{reading.kind, reading.name};
    const auto kept = latest_.find(key);
    if (kept != latest_.end() && kept->second == reading.reported) continue;
    for (const ListValue& value : reading.values) {
      add(reading.kind, reading.name, reading.reported, value.field, value.text, value.number);
    }
    moved.emplace_back(std::move(key), reading.reported);
  }
  std::map<std::string, std::pair<DateTime, std::string>> feeds;
  {
    std::lock_guard lock(feedsMutex_);
    feeds.swap(feeds_);
  }
  for (const auto& [plant, sample] : feeds) {
    std::pair<std::string, std::string> key{kKindPlantFeed, plant};
    const auto kept = latest_.find(key);
    if (kept != latest_.end() && kept->second == sample.first) continue;
    add(kKindPlantFeed, plant, sample.first, kFeedField, sample.second, NumberOf(sample.second));
    moved.emplace_back(std::move(key), sample.first);
  }

  try {
    local_->Append(rows, server_ != nullptr);
    for (auto& [key, time] : moved) latest_[key] = time;
    {
      std::lock_guard lock(countersMutex_);
      counters_.rowsWritten += rows.size();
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
  if (!pruneCursor_) {
    if (local_->Note("last prune").value_or("") == today) return;
    pruneCursor_ = 0;
  }
  const DateTime cutoff = cycle_.AddSeconds(-86400LL * settings_.keepDays);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < kPruneBudget) {
    pruneCursor_ = local_->PruneStep(cutoff, *pruneCursor_, kPruneWindow);
    if (!pruneCursor_) {
      local_->SetNote("last prune", today);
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
      const std::vector<std::pair<int64_t, HistoryRow>> batch = local->Unsent(kSendBatch);
      if (batch.empty()) break;
      std::vector<HistoryRow> rows;
      rows.reserve(batch.size());
      for (const auto& [id, row] : batch) rows.push_back(row);
      server_->Send(rows, deadline);
      local->MarkSentUpTo(batch.back().first);
      sent += rows.size();
      if (batch.size() < kSendBatch || PostgresHistory::Clock::now() >= deadline) break;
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
