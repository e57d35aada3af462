// The Hub: the site settings, the window variables and every model the operator window shows,
// start-up, the one-second tick and the task schedule. The window (or the headless loop) calls
// Tick every second and MarqueeStep every 200 ms on its own thread; the minute cycle runs on the
// hub's worker thread, so the thread that ticks never waits for it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alarms/alarms.h"
#include "alarms/notify/notify_dispatcher.h"
#include "core/cycle_worker.h"
#include "core/hub_status.h"
#include "core/list_copies.h"
#include "core/live_frame.h"
#include "core/minute_schedule.h"
#include "core/production_panel.h"
#include "core/site_settings.h"
#include "feeds/marquee.h"
#include "history/history.h"
#include "platform/activity_log.h"
#include "platform/clock.h"
#include "platform/copy_job.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/reporter.h"
#include "platform/site_context.h"
#include "platform/work_note.h"

namespace grd {

// The map scroll bar VScroll1, set up from the design sizes (twips) of the map viewport and the
// map picture.
struct ScrollBarModel {
  static constexpr int kViewportHeight = 9015;  // picWindow
  static constexpr int kPictureHeight = 41190;  // picPicture
  int height = kViewportHeight;
  int max = 0;
  int smallChange = 0;
  int largeChange = 0;
  int value = 0;
};

// What a minute cycle came to: abandoned tasks are those that failed as a whole; problems of
// single records that a task reports and passes over do not count.
struct CycleResult {
  struct Task {
    std::string name;
    double milliseconds = 0;
    bool abandoned = false;
  };
  int tasks = 0;
  int abandoned = 0;
  std::vector<Task> timings;  // every task that ran, in order, with its wall time
  bool ok() const { return abandoned == 0; }
};

class Hub {
 public:
  Hub(SiteSettings settings, const Clock& clock, ProcessLauncher& launcher);
  ~Hub();  // a cycle in progress finishes its current task; copy jobs end; then the hub stops
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Start-up (Form_Load): the site constants, the working copies of the four lists, the
  // panels, the watchdog; the chart pages are then drawn on the worker thread (WaitForCycle
  // waits for them).
  void FormLoad();

  // The one-second tick (Perdetik_Timer): clock line, plant feeds, totals, and at second 5
  // the minute cycle, handed to the worker thread.
  void Tick();
  // One step of the status marquee (RunTx_Timer), while it runs.
  void MarqueeStep();

  // The minute cycle (RunMinuteTasks) on the calling thread; the tick hands it to the worker.
  CycleResult RunMinuteTasks();

  // Stops taking new cycles and lets the one in progress end after its current task.
  void RequestStop();
  bool CycleRunning() const { return worker_.Busy(); }
  void WaitForCycle() { worker_.WaitIdle(); }
  // Waits at most `limit` for the cycle in progress; false when it still runs (a stop does not
  // wait longer: see WorkInProgress for where it stands).
  bool WaitForCycleFor(std::chrono::milliseconds limit) { return worker_.WaitIdleFor(limit); }
  // Where the cycle in progress stands: "DrawLoggerGraphs for 3 min, in /srv/.../L01.csv"; empty
  // when no cycle runs.
  std::string WorkInProgress() const;
  // Waits for the copy jobs started so far (the one-shot cycle command does).
  void WaitForCopies() { copies_.WaitIdle(); }

  // The site file read again (SIGHUP), called on the ticking thread: the file is read on a
  // thread of its own (a file that does not answer never holds the tick) and the first tick after
  // the read puts it in place. A SIGHUP during a read has the file read once more after it. A
  // file that cannot be used, or that ReloadRefusal refuses (empty, half saved), is reported
  // (ERROR: its file, line and key, or the reason) and the running settings stay. Keys that take
  // a restart (app_folder, work_dir, drives, [web] listen, root and live, [history]) are reported
  // (WARNING) and keep their running values; the others apply from the next cycle: at once when
  // no cycle runs, otherwise at the first tick after it ends, never while it runs.
  void ReloadSiteFile();
  // Waits at most `limit` for the site file's read in progress; false when it still runs.
  bool WaitForSiteRead(std::chrono::milliseconds limit);
  // How the site file is read on a re-read (LoadSiteFile); tests put a slow reader here.
  void SetSiteFileReader(std::function<SiteSettings(const std::filesystem::path&)> reader) {
    siteFileReader_ = std::move(reader);
  }
  // What the command line changes in the site file's settings (--serve): made again on every
  // re-read, so it does not count as a change.
  void SetCommandLineSettings(std::function<void(SiteSettings&)> change) {
    commandLine_ = std::move(change);
  }

  // Called on the worker thread when a scheduled minute cycle ends, with its one-line summary
  // (core/cycle_summary.h). Set before FormLoad.
  void SetCycleListener(std::function<void(const std::string& summary)> listener) {
    cycleListener_ = std::move(listener);
  }

  // Called on the ticking thread when re-read settings are put in place. Set before FormLoad.
  void SetSettingsListener(std::function<void(const SiteSettings&)> listener) {
    settingsListener_ = std::move(listener);
  }

  // Operator events on the production panel (SBNext_Click, SBPrev_Click).
  void SBNext_Click();
  void SBPrev_Click();

  // Window variables and models.
  const SiteSettings& settings() const { return settings_; }
  const std::string& WorkDir() const { return site_.workDir; }
  const std::string& PublicUrl() const { return settings_.publicUrl; }
  ProductionPanel& panel() { return panel_; }
  const PlantStates& PlantState() const { return plantState_; }
  const Marquee& marquee() const { return marquee_; }
  const std::string& ClockLine() const { return clockLine_; }
  const ScrollBarModel& scrollBar() const { return scrollBar_; }
  ActivityLog& log() { return log_; }
  Reporter& reporter() { return reporter_; }
  // Start, last cycle, counts, feeds and freshness, for the health answer and the metrics.
  const HubStatus& status() const { return status_; }
  // What the window shows, as the last tick left it; any thread.
  std::shared_ptr<const LiveFrame> LastLiveFrame() const { return liveFrames_.Last(); }
  const SiteContext& site() const { return site_; }
  // The readings' history: its counters and settings, for health and metrics.
  const History& history() const { return history_; }
  // The alarms, made at the first minute cycle's evaluation (their states are loaded from the
  // history file before it); null before that, and while a re-read site file turned them off.
  // Any thread.
  Alarms* alarms();
  // Takes every alarm transition from now on (alarms/alarms.h), beside the notification
  // channels; set before FormLoad.
  void SetAlarmSink(AlarmSink sink) { alarmSink_ = std::move(sink); }
  // Waits at most `limit` for the notification channels to take what was posted to them so far
  // and send what is due by the clock (a pass of their thread); true when they have, or when no
  // channel runs. For tests and the one-shot commands: the cycle never waits for them.
  bool WaitForNotifications(std::chrono::milliseconds limit);
  // Waits at most `limit` for the alarms' looks between cycles (a plant feed's change, a skipped
  // cycle) posted so far; true when they are evaluated. For tests.
  bool WaitForAlarmLooks(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The running channels' counts of messages, for the metrics; empty while none runs. Any thread.
  std::vector<NotifyCounts> NotificationCounts() {
    std::lock_guard lock(notifyMutex_);
    return notify_ ? notify_->Counts() : std::vector<NotifyCounts>{};
  }

 private:
  class CycleRun;
  CycleResult RunCycleTasks(SiteFreshness& freshness);
  void RunHourlyTasks(CycleRun& run);
  void StartLoggerMirror(const std::string& source);
  // Starts a batch file of the application folder unless its last start still runs; its output
  // goes to WorkDir\<name>.log, capped by the launcher.
  void StartBatch(const char* fileName);
  void MakeFolderIfMissing(const std::string& folder);
  void RemoveLeftoverTemporaryFiles();
  // The ticking thread's part of a re-read: takes a finished read, starts the next one asked
  // for meanwhile, and weighs what was read against the running settings.
  void TakeSiteRead();
  void StartSiteRead();
  void WeighSiteFile(SiteSettings next);
  // Puts the re-read settings in place; only while no cycle runs.
  void ApplyPendingSettings();
  void PublishLiveFrame();
  // After the cycle's freshness walk: every alarm condition from what the cycle and the tick
  // already know (no file is read for it).
  void EvaluateAlarms(const SiteFreshness& freshness, const CycleResult& result);
  // The alarms, made (their states loaded at their first evaluation) when not made yet.
  Alarms* MadeAlarms();
  // The plant feeds' alarm conditions by the window's rule, from the tick's last look.
  static std::vector<AlarmFeed> AlarmFeeds(const HubStatus::Snapshot& status, const DateTime& now);
  // The hub's own conditions after a cycle that ran: history unsent, the folders' free space.
  AlarmHubHealth HubHealth(const HubStatus::Snapshot& status, const DateTime& now) const;
  // Between cycles: the feeds' conditions when one changed, or a skipped cycle. The tick only
  // posts them (it may be the window's thread); the alarms' own thread evaluates them, as it
  // reads and writes the history file.
  void PostAlarmLook(std::vector<AlarmFeed> feeds, std::optional<bool> cycleSkipped);
  void RunAlarmLooks();
  void StopAlarmLooks();
  // No look posted waits or runs: the look thread reads nothing of the settings until the next.
  bool AlarmLooksIdle();
  void EvaluateHubAlarms(std::vector<AlarmFeed> feeds, std::optional<bool> cycleSkipped);
  // The notification channels, made and started with the alarms (alarmsMutex_ held, alarms_ made)
  // when the alarms are on and the site file names a channel, unless they run already. A thread
  // that cannot start is reported (key "notify") and tried again at the next cycle.
  void StartNotificationsLocked();
  // Hands a new dispatcher the alarms raised before it that are still unacknowledged.
  void ResumeNotifications(NotifyDispatcher& notify);
  // Stops the channels' thread (what waits in it is lost; the journal has every alarm).
  void StopNotifications();

  SiteSettings settings_;
  std::optional<SiteSettings> pendingSettings_;  // re-read, waiting for the cycle to end
  // A read of the site file, shared with the thread that reads: that thread may outlive the hub
  // (a file that never answers), so it holds its own share and touches nothing else.
  struct SiteRead;
  std::shared_ptr<SiteRead> siteRead_;  // the read started last, until a tick takes it
  bool readAgain_ = false;              // a SIGHUP came during the read
  std::function<SiteSettings(const std::filesystem::path&)> siteFileReader_ = LoadSiteFile;
  std::function<void(SiteSettings&)> commandLine_;
  std::function<void(const std::string&)> cycleListener_;
  std::function<void(const SiteSettings&)> settingsListener_;
  const Clock& clock_;
  ProcessLauncher& launcher_;
  PathResolver paths_;
  Files files_;
  ActivityLog log_;
  Reporter reporter_;
  std::atomic<bool> stopping_{false};
  SiteContext site_;

  struct BatchStart {
    StartResult process;
    DateTime at;
  };
  std::mutex batchesMutex_;
  std::map<std::string, BatchStart> batches_;  // the last start of each batch file

  HubStatus status_;
  LiveFrames liveFrames_;
  // The late or expired colour of each fed plant's cell at the last even second.
  std::array<uint32_t, kPanelCells> feedColour_ = [] {
    std::array<uint32_t, kPanelCells> white;
    white.fill(kPanelWhite);
    return white;
  }();
  ProductionPanel panel_;
  PanelRandom random_;
  PlantStates plantState_;
  Marquee marquee_;
  std::string clockLine_;
  ScrollBarModel scrollBar_;
  MinuteSchedule schedule_;

  ListCopies lists_{site_};
  History history_{site_, settings_.history};
  std::mutex alarmsMutex_;  // guards alarms_ being made
  std::unique_ptr<Alarms> alarms_;
  bool alarmsOn_ = false;  // under alarmsMutex_: the alarms are on in the settings applied
  std::vector<std::pair<bool, bool>> feedAlarmStates_;  // late, expired: the tick's last look
  // The looks posted by the tick for the alarms' thread (made at the first one).
  std::mutex lookMutex_;
  std::condition_variable lookWake_;
  struct AlarmLook {
    std::vector<AlarmFeed> feeds;
    std::optional<bool> cycleSkipped;
    uint64_t posted = 0;
    uint64_t done = 0;
  } look_;
  bool lookStop_ = false;
  std::thread lookThread_;
  AlarmSink alarmSink_;
  // The channels' dispatcher: posted to by the alarms' sink under their lock (any thread), replaced
  // on the ticking thread when re-read settings change the channels.
  std::mutex notifyMutex_;
  std::shared_ptr<NotifyDispatcher> notify_;
  WorkNote note_;  // what the cycle in progress works on
  CopyJobRunner copies_;
  CycleWorker worker_;  // last: it stops first, while everything it uses still stands
};

}  // namespace grd
