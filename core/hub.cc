#include "core/hub.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/archive.h"
#include "core/cycle_summary.h"
#include "core/server_status.h"
#include "core/site_check.h"
#include "core/site_freshness.h"
#include "feeds/plant_status.h"
#include "history/history.h"
#include "loggers/logger_battery.h"
#include "loggers/logger_harvest.h"
#include "platform/code_page.h"
#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "platform/temp_files.h"
#include "stations/station_extraction.h"
#include "web/alb_page.h"
#include "web/alb_styles.h"
#include "web/logger_graphs.h"
#include "web/main_page.h"
#include "web/main_styles.h"
#include "web/static_files.h"

namespace grd {
namespace {

constexpr char kClockLinePattern[] = "dddd, dd mmmm yyyy - hh:mm:ss ";

}  // namespace

// Runs the tasks of one cycle: a task that fails is reported (the task, the file, the cause)
// and the cycle goes on with the next one. A failure that repeats every minute is reported
// once, and once more when it clears.
class Hub::CycleRun {
 public:
  explicit CycleRun(Hub& hub) : hub_(hub) {}

  template <typename Task>
  void Run(const std::string& name, Task&& task) {
    if (hub_.stopping_) return;  // asked to stop: the current task has ended, no other starts
    ++result_.tasks;
    const auto start = std::chrono::steady_clock::now();
    bool abandoned = true;
    const uint64_t mark = hub_.reporter_.Mark();
    hub_.note_.SetTask(name);
    try {
      task();
      abandoned = false;
      hub_.reporter_.ClearUnlessReportedSince(name, mark);
    } catch (const HubError& e) {
      hub_.reporter_.Problem(name, e.WithTask(name).what() + CaseNamesakesNote(e.file()));
    } catch (const std::exception& e) {
      hub_.reporter_.Problem(name, name + ": " + e.what());
    }
    if (abandoned) ++result_.abandoned;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    result_.timings.push_back({name, took.count(), abandoned});
  }

  const CycleResult& result() const { return result_; }

 private:
  // Beside a file that failed, others whose names differ only in letter case are the likely
  // cause (a list opened under another spelling made an empty one): named, or "".
  std::string CaseNamesakesNote(const std::string& file) const {
    if (file.find('\\') == std::string::npos) return {};
    const std::vector<std::string> found = CaseNamesakes(hub_.paths_, file);
    if (found.size() < 2) return {};
    std::string names;
    for (const std::string& each : found) names += (names.empty() ? "\"" : ", \"") + each + "\"";
    return " (its folder holds " + names +
           ", names that differ only in letter case; keep the "
           "file under one name)";
  }

  Hub& hub_;
  CycleResult result_;
};

Hub::Hub(SiteSettings settings, const Clock& clock, ProcessLauncher& launcher)
    : settings_(std::move(settings)),
      clock_(clock),
      launcher_(launcher),
      paths_(settings_.drives),
      files_(paths_),
      reporter_(log_),
      site_{files_, clock_, log_, reporter_, settings_.appFolder, settings_.workDir},
      random_(settings_.panel.jitter),
      schedule_(clock.Now()),
      copies_(paths_, [this](const std::string& message, bool failure) {
        if (failure) {
          reporter_.Problem("copy " + message, message);
        } else {
          log_.Append(message);
        }
      }) {
  site_.codePage = settings_.codepage;
  site_.names = settings_.names;
  site_.csvDateOrder = settings_.csvDateOrder;
  site_.stopping = &stopping_;
  // A trailing separator on the application folder would double every joined one.
  while (site_.appFolder.size() > 3 && site_.appFolder.back() == '\\') site_.appFolder.pop_back();
  while (site_.workDir.size() > 3 && site_.workDir.back() == '\\') site_.workDir.pop_back();
  // The plant feeds are the site's shape: fixed until a restart.
  std::vector<std::string> feedNames;
  for (const FedPlant& feed : settings_.feeds) feedNames.push_back(feed.name);
  status_.SetFeedNames(feedNames);
  marquee_.SetFeeds(settings_.feeds);
}

Hub::~Hub() {
  RequestStop();
  worker_.WaitIdle();
  StopAlarmLooks();     // it evaluates the alarms
  StopNotifications();  // its thread journals through the alarms
}

void Hub::RequestStop() { stopping_ = true; }

void Hub::MakeFolderIfMissing(const std::string& folder) {
  try {
    if (files_.IsFolder(folder)) return;
    files_.CreateFolders(folder);
    log_.Append("Folder " + folder + " was missing and has been created");
  } catch (const HubError& e) {
    reporter_.Problem("FormLoad " + folder, std::string("FormLoad: ") + e.what());
  }
}

void Hub::RemoveLeftoverTemporaryFiles() {
  // What a run that was killed left half-written: the hub's own pattern only, and only files
  // older than this start, in the folders the hub writes (today's and yesterday's archive day
  // too: a kill during the twice-daily copy leaves its files there).
  const DateTime start = clock_.Now();
  const std::string radwin = site_.DataFolder() + "\\radwin";
  std::vector<std::string> folders = {site_.appFolder, site_.DataFolder(), radwin, site_.workDir,
                                      site_.workDir + "\\logger"};
  for (const DateTime& day : {start, start.AddSeconds(-86400)}) {
    folders.push_back(radwin + "\\" + FormatDate(day, "yyyy") + "\\" +
                      FormatDate(day, "mmm", site_.names) + "\\" + FormatDate(day, "dd"));
  }
  for (const std::string& folder : folders) {
    int removed = 0;
    try {
      for (const std::string& name : files_.ListNormalFiles(folder)) {
        if (!IsHubTempName(name)) continue;
        const std::string file = folder + "\\" + name;
        const std::optional<DateTime> modified = files_.ModificationTime(file);
        if (!modified || !(*modified < start)) continue;
        files_.Delete(file);
        ++removed;
      }
    } catch (const HubError& e) {
      reporter_.Problem("FormLoad leftovers " + folder, std::string("FormLoad: ") + e.what());
    }
    if (removed > 0) {
      log_.Append("Removed " + std::to_string(removed) +
                  " temporary file(s) left by an earlier run in " + folder);
    }
  }
}

void Hub::FormLoad() {
  status_.Started(clock_.Now());
  // WorkDir and PublicUrl come from the site file; the folders the minute cycle writes into
  // are made when missing.
  MakeFolderIfMissing(site_.workDir);
  MakeFolderIfMissing(site_.DataFolder());
  MakeFolderIfMissing(site_.DataFolder() + "\\radwin");
  RemoveLeftoverTemporaryFiles();
  try {
    InstallStaticFiles(site_, StaticAssetsFolder());
  } catch (const std::exception& e) {
    reporter_.Problem("FormLoad static files", std::string("FormLoad: ") + e.what());
  }
  lists_.CopyIntoWorkDir();

  panel_.SBPage = 1;
  scrollBar_.height = ScrollBarModel::kViewportHeight;
  scrollBar_.max = ScrollBarModel::kPictureHeight - ScrollBarModel::kViewportHeight;
  scrollBar_.smallChange = 200;
  scrollBar_.largeChange = ScrollBarModel::kViewportHeight;

  CycleRun run(*this);
  // A site without a production list shows empty panels and looks for no list.
  const ProductionGroups& groups = settings_.production;
  if (groups.enabled) {
    run.Run("ShowProduction", [&] { ShowProduction(site_, panel_, random_, groups); });
    run.Run("ShowBoreWellPage",
            [&] { ShowBoreWellPage(site_, panel_, random_, panel_.SBPage, groups); });
  }

  // The watchdog, when installed; its outcome is not examined. It is started once and meant to
  // run as long as the hub, so its output stays on the hub's own.
  const std::string watchdog = site_.appFolder + "\\runchk.exe";
  run.Run("FormLoad watchdog", [&] {
    if (!files_.IsNormalFile(watchdog)) return;
    const StartResult started = launcher_.Start({paths_.Resolve(site_.appFolder + "\\RunChk.Exe")},
                                                paths_.Resolve(site_.appFolder));
    if (!started.started) throw HubError(watchdog, "cannot start: " + started.error);
  });

  // The chart pages exist before the first five-minute step. At a large site writing them takes
  // a while, so the worker does it and the ticks (and the window) start at once; a second 5 that
  // comes meanwhile is skipped and said so, as for any cycle still running.
  worker_.TryStart([this] {
    WorkNote::Scope noted(note_);
    CycleRun charts(*this);
    charts.Run("DrawLoggerGraphs", [&] { DrawLoggerGraphs(site_, settings_.chartLoader); });
  });
}

void Hub::Tick() {
  if (siteRead_) TakeSiteRead();
  // Only this thread starts cycles: a cycle that is not running now does not start meanwhile.
  // Nor does the alarms' look thread, which reads the settings too.
  if (pendingSettings_ && !worker_.Busy() && AlarmLooksIdle()) ApplyPendingSettings();
  clockLine_ = FormatDate(clock_.Now(), kClockLinePattern, site_.names);
  for (const FedPlant& feed : settings_.feeds) panel_.Text4[feed.index].background = kPanelWhite;

  if (clock_.Now().second % 2 == 0) {
    const std::vector<FeedRefresh> feeds = RefreshPlantStatus(site_, settings_.feeds);
    for (size_t i = 0; i < feeds.size(); ++i) status_.FeedRead(i, feeds[i].modified);
    if (settings_.alarms.enabled) {
      // A feed going late or expired is told at this look, not a minute later.
      std::vector<AlarmFeed> alarmFeeds = AlarmFeeds(status_.Read(), clock_.Now());
      std::vector<std::pair<bool, bool>> states;
      for (const AlarmFeed& feed : alarmFeeds) states.emplace_back(feed.late, feed.expired);
      if (states != feedAlarmStates_) {
        feedAlarmStates_ = std::move(states);
        PostAlarmLook(std::move(alarmFeeds), std::nullopt);
      }
    }
    for (size_t i = 0; i < feeds.size(); ++i) {
      const FeedRefresh& feed = feeds[i];
      feedColour_[feed.index] = feed.background.value_or(kPanelWhite);
      plantState_[feed.index] = feed.state;
      if (feed.background) panel_.Text4[feed.index].background = *feed.background;
      if (feed.flow) panel_.Text4[feed.index].text = *feed.flow;
      if (feed.flow && feed.modified) {
        history_.NoteFeedSample(settings_.feeds[i].name, *feed.modified, *feed.flow);
      }
    }
    // The plant total counts all seven plant rows.
    double total = 0;
    for (int i = 0; i <= 6; ++i) total += PanelCellValue(panel_.Text4[i].text);
    panel_.Text4[20].text = DecimalText(total);
    if (!marquee_.enabled()) {
      marquee_.MakeRunText(plantState_);
      marquee_.Enable();
    }
  }
  panel_.Text4[25].text =
      DecimalText(PanelCellValue(panel_.Text4[20].text) + PanelCellValue(panel_.Text4[21].text) +
                  PanelCellValue(panel_.Text4[30].text));

  PublishLiveFrame();

  const DateTime now = clock_.Now();
  if (!schedule_.Due(now) || stopping_) return;
  if (!worker_.TryStart([this] {
        RunMinuteTasks();
        if (cycleListener_) {
          const HubStatus::Snapshot status = status_.Read();
          if (status.last) cycleListener_(status.last->summary);
        }
      })) {
    status_.CycleSkipped();
    PostAlarmLook({}, true);
    // Said every minute the cycle overruns, with where it stands, so a stuck file is found.
    log_.Append("WARNING Minute cycle of " + FormatDate(now, "hh:mm") +
                " skipped: the previous cycle is still running (" + WorkInProgress() + ")");
  }
}

std::string Hub::WorkInProgress() const {
  const WorkNote::State state = note_.Read();
  if (!state.working) return {};
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(
                           std::chrono::steady_clock::now() - state.since)
                           .count();
  std::string text = state.task.empty() ? "starting" : state.task;
  text += " for " + std::to_string(minutes) + " min";
  if (!state.file.empty()) text += ", in " + state.file;
  return text;
}

void Hub::MarqueeStep() {
  if (marquee_.enabled()) marquee_.RunTx_Timer(plantState_);
}

void Hub::StartLoggerMirror(const std::string& source) {
  // The logger collection program's databases (by default from the central station's own folder,
  // the first 16 characters of the application folder), into WorkDir\logger: newer files only.
  CopyJob mirror;
  mirror.sourceFolder = source;
  mirror.pattern = "*D.mdb";
  mirror.destFolder = site_.workDir + "\\logger";
  mirror.onlyNewer = true;
  mirror.overwrite = true;
  mirror.quiet = true;
  copies_.Start(std::move(mirror));
}

void Hub::StartBatch(const char* fileName) {
  const std::string batch = site_.appFolder + "\\" + fileName;
  if (!files_.IsNormalFile(batch)) return;
  std::lock_guard lock(batchesMutex_);
  const auto last = batches_.find(fileName);
  if (last != batches_.end() && last->second.process.Running()) {
    // A batch file that hangs would otherwise add a process every time it falls due.
    reporter_.Problem(fileName, std::string(fileName) + ": still running from " +
                                    FormatDate(last->second.at, "hh:mm") + ", not started again");
    return;
  }
  const StartResult started =
      launcher_.Start({"/bin/sh", paths_.Resolve(batch).string()}, paths_.Resolve(site_.appFolder),
                      paths_.Resolve(site_.workDir + "\\" + fileName + ".log"));
  if (!started.started) throw HubError(batch, "cannot start: " + started.error);
  batches_[fileName] = {started, clock_.Now()};
}

CycleResult Hub::RunMinuteTasks() {
  const DateTime minute = clock_.Now();
  const auto start = std::chrono::steady_clock::now();
  SiteFreshness freshness;
  CycleResult result = RunCycleTasks(freshness);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  status_.CycleEnded(minute, took.count(), result, CycleSummary(minute, took, result, &freshness));
  EvaluateAlarms(freshness, result);
  status_.FreshnessRead(std::move(freshness));
  return result;
}

CycleResult Hub::RunCycleTasks(SiteFreshness& freshness) {
  WorkNote::Scope noted(note_);
  CycleRun run(*this);
  history_.BeginCycle(clock_.Now());
  const std::string& publicUrl = settings_.publicUrl;
  run.Run("WriteMainStyles", [&] { WriteMainStyles(site_); });
  run.Run("UpdateBoosters", [&] { UpdateBoosters(site_); });
  run.Run("UpdatePlants", [&] { UpdatePlants(site_); });
  // A site without a mirror runs no such task, so it has nothing to report.
  if (const std::string source = MirrorSource(settings_); !source.empty()) {
    run.Run("logger mirror", [&] { StartLoggerMirror(source); });
  }
  run.Run("HarvestLoggers", [&] { HarvestLoggers(site_, false); });
  {
    MainPageLists pageLists;  // Booster and IPA read once for both pages, let go after them
    const MainPageShape shape{settings_.maps.main, ChartPath(settings_), settings_.web.loggerPath};
    run.Run("WriteMainPage new", [&] { WriteMainPage(site_, "new", publicUrl, pageLists, shape); });
    run.Run("HarvestLoggers last", [&] { HarvestLoggers(site_, true); });
    run.Run("WriteMainPage last",
            [&] { WriteMainPage(site_, "last", publicUrl, pageLists, shape); });
  }
  run.Run("WriteAlbStyles", [&] { WriteAlbStyles(site_); });
  run.Run("UpdateAlbBoosters", [&] { UpdateAlbBoosters(site_); });
  run.Run("WriteAlbPage", [&] { WriteAlbPage(site_, publicUrl, settings_.maps.alb); });
  run.Run("WriteServerStatus", [&] { WriteServerStatus(site_); });
  run.Run("minutely.bat", [&] { StartBatch("minutely.bat"); });

  // The five-minute and hourly tests read the clock when they are reached.
  if (clock_.Now().minute % 5 == 0) {
    run.Run("05minly.bat", [&] { StartBatch("05minly.bat"); });
    run.Run("UpdateLoggerBattery", [&] { UpdateLoggerBattery(site_); });
    run.Run("DrawLoggerGraphs", [&] { DrawLoggerGraphs(site_, settings_.chartLoader); });
  }
  // Who has fresh data, as the lists stand after the station and logger tasks (a list that cannot
  // be read is left out; its own task has said why), and, from the same walk of the lists, what
  // those tasks changed into the history, which never throws.
  std::vector<ListReading> readings;
  freshness = ReadSiteFreshness(site_, history_.enabled() ? &readings : nullptr);
  history_.EndCycle(readings);
  if (clock_.Now().minute == 0) RunHourlyTasks(run);
  return run.result();
}

Alarms* Hub::alarms() {
  std::lock_guard lock(alarmsMutex_);
  return alarmsOn_ ? alarms_.get() : nullptr;
}

Alarms* Hub::MadeAlarms() {
  std::lock_guard lock(alarmsMutex_);
  alarmsOn_ = true;
  if (!alarms_) {
    // The history's connection makes the file's checkpoints while it keeps one.
    alarms_ = std::make_unique<Alarms>(paths_.Resolve(HistoryFilePath(site_)), settings_.alarms,
                                       !settings_.history.enabled, &reporter_);
    // Called under the alarms' lock: posting only queues the event, it never waits.
    alarms_->SetSink([this](const AlarmEvent& event) {
      if (alarmSink_) alarmSink_(event);
      std::lock_guard notifyLock(notifyMutex_);
      if (notify_) notify_->Post(event);
    });
  }
  StartNotificationsLocked();
  return alarms_.get();
}

void Hub::EvaluateAlarms(const SiteFreshness& freshness, const CycleResult& result) {
  if (!settings_.alarms.enabled) return;
  try {
    Alarms* alarms = MadeAlarms();
    AlarmInputs inputs;
    inputs.now = freshness.at;
    inputs.listsRead = freshness.listsRead;
    inputs.records.reserve(freshness.entries.size());
    for (const ReportEntry& entry : freshness.entries) {
      inputs.records.push_back(
          {entry.kind, entry.name, entry.lastReport, entry.pressure, entry.limit, entry.battery});
    }
    // The feeds as the tick last looked at them, by the window's own rule.
    const HubStatus::Snapshot status = status_.Read();
    inputs.feeds = AlarmFeeds(status, freshness.at);
    for (const CycleResult::Task& task : result.timings) {
      inputs.tasks.push_back({task.name, task.abandoned});
    }
    inputs.hub = HubHealth(status, freshness.at);
    alarms->Evaluate(inputs);
  } catch (const std::exception& e) {
    reporter_.Problem("alarms", std::string("alarms: ") + e.what());
  }
}

std::vector<AlarmFeed> Hub::AlarmFeeds(const HubStatus::Snapshot& status, const DateTime& now) {
  std::vector<AlarmFeed> feeds;
  for (const HubStatus::Feed& feed : status.feeds) {
    AlarmFeed alarm{feed.name, feed.modified};
    if (feed.modified) {
      const int64_t age = FeedAge(*feed.modified, now);
      alarm.late = age > kLateAfter;
      alarm.expired = age > kExpiredAfter;
    }
    feeds.push_back(std::move(alarm));
  }
  return feeds;
}

AlarmHubHealth Hub::HubHealth(const HubStatus::Snapshot& status, const DateTime& now) const {
  AlarmHubHealth health;
  health.cycleSkipped = false;  // a cycle ran
  if (settings_.history.enabled && !settings_.history.postgres.empty()) {
    const HistoryCounters counters = history_.Counters();
    int64_t waited = 0;
    if (counters.rowsUnsent > 0) {
      // Since the last send that reached the server, or since the hub started.
      const std::optional<DateTime> since = counters.lastSend ? counters.lastSend : status.started;
      if (since) waited = std::max<int64_t>(0, now.SecondSerial() - since->SecondSerial());
    }
    health.historyUnsentFor = waited;
  }
  if (settings_.alarms.freeSpaceMb > 0) {
    const std::pair<const char*, std::string> folders[] = {{"working folder", site_.workDir},
                                                           {"data folder", site_.DataFolder()}};
    for (const auto& [label, folder] : folders) {
      struct statvfs space {};
      if (statvfs(paths_.Resolve(folder).c_str(), &space) != 0) continue;  // the tasks say why
      const auto free = static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize);
      health.space.push_back({label, free / (1024 * 1024)});
    }
  }
  return health;
}

void Hub::PostAlarmLook(std::vector<AlarmFeed> feeds, std::optional<bool> cycleSkipped) {
  if (!settings_.alarms.enabled) return;
  {
    std::lock_guard lock(lookMutex_);
    if (!feeds.empty()) look_.feeds = std::move(feeds);  // the newest look stands
    if (cycleSkipped) look_.cycleSkipped = cycleSkipped;
    ++look_.posted;
    if (!lookThread_.joinable()) {
      lookThread_ = std::thread([this] { RunAlarmLooks(); });
    }
  }
  lookWake_.notify_all();
}

void Hub::RunAlarmLooks() {
  std::unique_lock lock(lookMutex_);
  while (true) {
    lookWake_.wait(lock, [this] { return lookStop_ || look_.posted > look_.done; });
    if (lookStop_) return;
    const uint64_t taken = look_.posted;
    std::vector<AlarmFeed> feeds = std::move(look_.feeds);
    look_.feeds.clear();
    const std::optional<bool> skipped = std::exchange(look_.cycleSkipped, std::nullopt);
    lock.unlock();
    EvaluateHubAlarms(std::move(feeds), skipped);
    lock.lock();
    look_.done = taken;
    lookWake_.notify_all();
  }
}

bool Hub::AlarmLooksIdle() {
  std::lock_guard lock(lookMutex_);
  return look_.done >= look_.posted;
}

bool Hub::WaitForAlarmLooks(std::chrono::milliseconds limit) {
  std::unique_lock lock(lookMutex_);
  return lookWake_.wait_for(lock, limit, [this] { return look_.done >= look_.posted; });
}

void Hub::StopAlarmLooks() {
  {
    std::lock_guard lock(lookMutex_);
    lookStop_ = true;
  }
  lookWake_.notify_all();
  if (lookThread_.joinable()) lookThread_.join();
}

void Hub::EvaluateHubAlarms(std::vector<AlarmFeed> feeds, std::optional<bool> cycleSkipped) {
  if (!settings_.alarms.enabled) return;
  try {
    AlarmInputs inputs;
    inputs.now = clock_.Now();
    inputs.feeds = std::move(feeds);
    inputs.hub.cycleSkipped = cycleSkipped;
    MadeAlarms()->Evaluate(inputs);
  } catch (const std::exception& e) {
    reporter_.Problem("alarms", std::string("alarms: ") + e.what());
  }
}

void Hub::StartNotificationsLocked() {
  if (!settings_.alarms.enabled || settings_.notify.empty()) return;
  std::lock_guard lock(notifyMutex_);
  if (notify_) return;
  NotifyHooks hooks;
  // The dispatcher is stopped before the alarms go, and the alarms are never made again.
  hooks.journal = [this, alarms = alarms_.get()](const AlarmEvent& event) {
    alarms->JournalOutside(event);
    // A message sent: the channel works, also when an earlier dispatcher saw it fail.
    if (event.transition == AlarmTransition::kNotified) reporter_.Clear("notify " + event.note);
  };
  hooks.problem = [this](const std::string& key, const std::string& message) {
    reporter_.Problem(key, message);
  };
  hooks.recovered = [this](const std::string& key) { reporter_.Clear(key); };
  hooks.toUtf8 = [codePage = settings_.codepage](std::string_view text) {
    return FromCodePage(text, codePage);
  };
  const std::string hub =
      settings_.history.site.empty() ? DefaultHistorySite() : settings_.history.site;
  try {
    auto notify =
        std::make_shared<NotifyDispatcher>(settings_.notify, hub, clock_, std::move(hooks));
    ResumeNotifications(*notify);
    notify->Start();
    notify_ = std::move(notify);
  } catch (const std::exception& e) {
    // Tried again at the next cycle; the alarms go on without their channels meanwhile.
    reporter_.Problem("notify", std::string("Notifications not started: ") + e.what());
    return;
  }
  reporter_.Clear("notify");
}

void Hub::ResumeNotifications(NotifyDispatcher& notify) {
  // The alarms still unacknowledged, and which channels the journal says sent each since its
  // raise: a restart within a channel's delay neither loses the message nor sends it twice, and
  // a follow-up owed before it is still sent.
  if (!alarms_->Load()) return;  // loaded at the first evaluation; resumed by no one then
  std::vector<AlarmView> waiting;
  for (AlarmView& view : alarms_->Listed()) {
    if (view.phase == AlarmPhase::kActiveUnacked && !view.shelvedUntil) {
      waiting.push_back(std::move(view));
    }
  }
  if (waiting.empty()) return;
  DateTime from = waiting.front().since;
  for (const AlarmView& view : waiting) from = std::min(from, view.since);
  std::map<std::string, std::vector<std::pair<DateTime, std::string>>> sent;  // by id
  try {
    for (const AlarmEvent& event : alarms_->Journal(from, clock_.Now().AddSeconds(86400))) {
      if (event.transition != AlarmTransition::kNotified) continue;
      sent[event.id].emplace_back(event.at, event.note);
    }
  } catch (const std::exception& e) {
    reporter_.Problem("notify", std::string("Notifications not resumed: ") + e.what());
    return;
  }
  for (const AlarmView& view : waiting) {
    AlarmEvent raised;
    raised.id = view.id;
    raised.kind = view.kind;
    raised.source = view.source;
    raised.priority = view.priority;
    raised.transition = AlarmTransition::kRaised;
    raised.at = view.since;
    raised.value = view.value;
    raised.message = view.message;
    std::set<std::string> notifiedBy;
    for (const auto& [at, channel] : sent[view.id]) {
      if (!(at < view.since)) notifiedBy.insert(channel);
    }
    notify.Resume(raised, notifiedBy);
  }
}

void Hub::StopNotifications() {
  std::shared_ptr<NotifyDispatcher> running;
  {
    std::lock_guard lock(notifyMutex_);
    running = std::move(notify_);
  }
  if (running) running->Stop();
}

bool Hub::WaitForNotifications(std::chrono::milliseconds limit) {
  std::shared_ptr<NotifyDispatcher> running;
  {
    std::lock_guard lock(notifyMutex_);
    running = notify_;
  }
  return !running || running->WaitIdle(limit);
}

void Hub::RunHourlyTasks(CycleRun& run) {
  run.Run("hourly.bat", [&] { StartBatch("hourly.bat"); });
  for (const char* name : ListCopies::kNames) {
    run.Run(std::string("copy back ") + name, [&] { lists_.CopyBack(name); });
  }
  if (clock_.Now().hour % 12 == 0) {
    run.Run("ArchiveRadwinDay", [&] { ArchiveRadwinDay(site_, copies_); });
  }
}

struct Hub::SiteRead {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<SiteSettings> settings;
  std::string error;  // why the file could not be used
};

void Hub::ReloadSiteFile() {
  if (settings_.siteFile.empty()) {
    log_.Append("WARNING Site file not re-read: the hub runs on the default settings");
    return;
  }
  if (siteRead_) {
    readAgain_ = true;  // once more when this read is taken: the file may have changed since
    return;
  }
  StartSiteRead();
}

void Hub::StartSiteRead() {
  auto read = std::make_shared<SiteRead>();
  const auto body = [read, reader = siteFileReader_, file = settings_.siteFile] {
    std::optional<SiteSettings> settings;
    std::string error;
    try {
      settings = reader(file);
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::lock_guard lock(read->mutex);
    read->settings = std::move(settings);
    read->error = std::move(error);
    read->finished = true;
    read->done.notify_all();
  };
  try {
    std::thread(body).detach();
  } catch (const std::system_error& e) {
    log_.Append(std::string("ERROR Site file not re-read, the running settings stay: no thread to "
                            "read it: ") +
                e.what());
    return;
  }
  siteRead_ = std::move(read);
}

bool Hub::WaitForSiteRead(std::chrono::milliseconds limit) {
  const std::shared_ptr<SiteRead> read = siteRead_;
  if (!read) return true;
  std::unique_lock lock(read->mutex);
  return read->done.wait_for(lock, limit, [&read] { return read->finished; });
}

void Hub::TakeSiteRead() {
  std::optional<SiteSettings> next;
  std::string error;
  {
    std::lock_guard lock(siteRead_->mutex);
    if (!siteRead_->finished) return;
    next = std::move(siteRead_->settings);
    error = std::move(siteRead_->error);
  }
  siteRead_.reset();
  if (readAgain_) {
    readAgain_ = false;
    StartSiteRead();
  }
  if (!next) {
    log_.Append("ERROR Site file not re-read, the running settings stay: " + error);
    return;
  }
  WeighSiteFile(std::move(*next));
}

void Hub::WeighSiteFile(SiteSettings next) {
  const std::string file = settings_.siteFile.string();
  if (commandLine_) commandLine_(next);
  const std::string refusal = ReloadRefusal(settings_, next);
  if (!refusal.empty()) {
    log_.Append("ERROR Site file not re-read, the running settings stay: " + file + ": " + refusal);
    return;
  }

  // What the running hub was built on: a change takes a restart.
  std::vector<std::string> restart;
  auto keep = [&](auto& value, const auto& running, const char* key) {
    if (value == running) return;
    restart.push_back(key);
    value = running;
  };
  keep(next.appFolder, settings_.appFolder, "app_folder");
  keep(next.workDir, settings_.workDir, "work_dir");
  keep(next.drives, settings_.drives, "[drives]");
  keep(next.web.listenHost, settings_.web.listenHost, "[web] listen");
  keep(next.web.listenPort, settings_.web.listenPort, "[web] listen");
  keep(next.web.root, settings_.web.root, "[web] root");
  // The live view's routes are set up with the server, once.
  keep(next.web.live, settings_.web.live, "[web] live");
  keep(next.history, settings_.history, "[history]");
  // The site's shape: the feeds' models and the panels are made at start-up, the live view's map
  // is set up with the server.
  keep(next.feeds, settings_.feeds, "feeds");
  keep(next.production, settings_.production, "[production]");
  keep(next.maps.live, settings_.maps.live, "[maps.live]");
  restart.erase(std::unique(restart.begin(), restart.end()), restart.end());
  for (const std::string& key : restart) {
    log_.Append("WARNING Site file " + file + ": " + key +
                " changed; it takes a restart, the running value stays");
  }

  std::vector<std::string> changed;
  auto note = [&](bool differs, const char* key) {
    if (differs) changed.push_back(key);
  };
  note(next.publicUrl != settings_.publicUrl, "public_url");
  note(next.names != settings_.names, "names");
  note(next.codepage != settings_.codepage, "codepage");
  note(next.chartLoader != settings_.chartLoader, "chart_loader");
  note(next.csvDateOrder != settings_.csvDateOrder, "csv_date_order");
  note(next.browser.command != settings_.browser.command, "[browser] command");
  note(next.panel.jitter != settings_.panel.jitter, "[panel] jitter");
  note(next.log.level != settings_.log.level, "[log] level");
  note(!(next.alarms == settings_.alarms), "[alarms]");
  note(next.notify != settings_.notify, "[notify]");
  note(next.web.chartPath != settings_.web.chartPath, "[web] chart_path");
  note(next.web.loggerPath != settings_.web.loggerPath, "[web] logger_path");
  note(next.maps.main != settings_.maps.main, "[maps.main]");
  note(next.maps.alb != settings_.maps.alb, "[maps.alb]");
  note(next.mirror.enabled != settings_.mirror.enabled ||
           next.mirror.source != settings_.mirror.source,
       "[mirror]");
  if (changed.empty()) {
    pendingSettings_.reset();
    settings_.named = std::move(next.named);  // what the next re-read is weighed against
    log_.Append("Site file " + file +
                " re-read: " + (restart.empty() ? "nothing changed" : "nothing else to apply"));
    return;
  }
  std::string keys;
  for (const std::string& key : changed) keys += (keys.empty() ? "" : ", ") + key;
  log_.Append("Site file " + file + " re-read: " + keys + " from the next cycle");
  pendingSettings_ = std::move(next);
  if (!worker_.Busy()) ApplyPendingSettings();
}

void Hub::ApplyPendingSettings() {
  // A stopped dispatcher does not start again: other channels take a new one.
  const bool channelsChanged = pendingSettings_->notify != settings_.notify ||
                               pendingSettings_->alarms.enabled != settings_.alarms.enabled;
  settings_ = std::move(*pendingSettings_);
  pendingSettings_.reset();
  site_.codePage = settings_.codepage;
  site_.names = settings_.names;
  site_.csvDateOrder = settings_.csvDateOrder;
  random_.SetJitter(settings_.panel.jitter);
  {
    std::lock_guard lock(alarmsMutex_);
    alarmsOn_ = settings_.alarms.enabled;
    if (alarms_) alarms_->SetSettings(settings_.alarms);
  }
  if (channelsChanged) {
    StopNotifications();
    std::lock_guard lock(alarmsMutex_);
    if (alarms_) StartNotificationsLocked();  // else with the alarms, at the next evaluation
  }
  if (settingsListener_) settingsListener_(settings_);
}

void Hub::SBNext_Click() {
  if (!settings_.production.enabled) return;  // no production list: nothing to page
  CycleRun run(*this);
  run.Run("SBNext_Click", [&] { grd::SBNext_Click(site_, panel_, random_, settings_.production); });
  PublishLiveFrame();
}

void Hub::SBPrev_Click() {
  if (!settings_.production.enabled) return;
  CycleRun run(*this);
  run.Run("SBPrev_Click", [&] { grd::SBPrev_Click(site_, panel_, random_, settings_.production); });
  PublishLiveFrame();
}

void Hub::PublishLiveFrame() {
  LiveFrame frame;
  frame.now = clock_.Now();
  frame.clockLine = clockLine_;
  frame.panel = panel_;
  frame.feedColour = feedColour_;
  frame.plantState = plantState_;
  frame.marqueeText = Marquee::PlantText(plantState_, settings_.feeds);
  liveFrames_.Publish(std::move(frame));
}

}  // namespace grd
