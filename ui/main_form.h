// MainForm: the operator window. It renders the hub's models after every tick and marquee step
// and forwards the operator's events; the map's place in its viewport is the only thing it keeps.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/hub.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "ui/layout_table.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;

namespace grd {

class MapPictureWidget;

class MainForm : public QWidget {
 public:
  // The hub has run FormLoad. With startTimers false nothing ticks on its own (tests drive it).
  MainForm(Hub& hub, const Clock& clock, ProcessLauncher& launcher, bool startTimers = true,
           QWidget* parent = nullptr);
  ~MainForm() override;

  // Timers.
  void Perdetik_Timer();  // the tick, then the models shown
  void RunTx_Timer();     // a marquee step, then the strip shown
  void Render();

  // Layout and map navigation.
  void Form_Resize();
  void VScroll1_Change();
  void CheckKeyCode(int16_t& keyCode);
  void picPicture_MouseDown(int button, double x, double y);
  void picPicture_MouseMove(int button, double x, double y);
  void picPicture_MouseUp(int button, double x, double y);
  void picPicture_KeyDown(int keyCode);
  void Form_Activate();
  void Form_DblClick();

  // Buttons.
  void Command3_Click(int index);
  void WTB_Click(int index);
  void SBB_Click(int index);
  void IPA_Click(int index);
  void SBNext_Click();
  void SBPrev_Click();
  void Command1_Click();

  // Glides: each click pushes one; a step moves the newest, so a glide started during another
  // runs to its end before the first goes on. Returns false when there was nothing to move.
  bool GlideStep();
  bool Gliding() const { return !glides_.empty(); }

  // The map's top-left in the viewport and the viewport's size, in twips.
  double MapLeft() const { return mapLeft_; }
  double MapTop() const { return mapTop_; }
  int ViewportWidth() const { return viewWidth_; }
  int ViewportHeight() const { return viewHeight_; }

  // Message boxes go through here (tests record them instead of showing them).
  std::function<void(const QString& text, const QString& caption)> messageBox;

  // The longest Perdetik_Timer so far (tick and render), in milliseconds.
  double LongestTickMs() const { return longestTickMs_; }
  // The latest a timer tick ran after it was due (just after the turn of its second), in
  // milliseconds: the time the window's thread was held when the tick should have run.
  double WorstTickLatenessMs() const { return worstLatenessMs_; }
  // Both figures start again from 0.
  void ResetTickTimings() { longestTickMs_ = worstLatenessMs_ = 0; }

  // The log box catches up with the activity log now: the new lines appended, the top cut as the
  // log cut it. Lines logged on any thread bring this about at most every kLogPauseMs.
  void RefreshLog();
  static constexpr int kLogPauseMs = 200;
  // Times the log box was refreshed so far, and how many of them put in the whole text.
  int LogRefreshes() const { return logRefreshes_; }
  int LogFullSets() const { return logFullSets_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Glide {
    double dy = 0;
    int16_t dx = 0;
    int remaining = 100;
    QWidget* target = nullptr;
  };

  void BuildTopLevel();
  void BuildPanels();
  void BuildPanel(int frame, const char* caption, uint32_t background);
  void BuildMapButtons();
  void StartGlide(QWidget* target, TwipsPoint place);
  void PlaceMap();
  void ArmPerdetik();
  void LogChanged();
  void SetLogText(const std::string& text);

  Hub& hub_;
  const Clock& clock_;
  ProcessLauncher& launcher_;

  QPlainTextEdit* text1_ = nullptr;
  QWidget* picWindow_ = nullptr;
  MapPictureWidget* picPicture_ = nullptr;
  QScrollBar* vScroll1_ = nullptr;
  QLabel* label2_ = nullptr;
  QLineEdit* runText_ = nullptr;
  QPushButton* command1_ = nullptr;
  std::array<QGroupBox*, 5> frame1_{};
  std::array<QLineEdit*, kPanelCells> text3_{}, text4_{}, text5_{}, text6_{};
  std::array<QPushButton*, 7> command3_{};
  std::array<QPushButton*, 6> wtb_{}, sbb_{};
  std::array<QPushButton*, 8> ipa_{};
  std::array<QPushButton*, 6> wtp_{};
  std::array<QPushButton*, 53> sb_{};

  QTimer perdetik_, runTx_, updScreen_, glideTimer_;

  double mapLeft_ = kPicPicture.left;
  double mapTop_ = kPicPicture.top;
  int viewWidth_ = kPicWindow.width;
  int viewHeight_ = kPicWindow.height;
  int scrollHeight_ = kVScroll1.height;
  float dragX_ = 0;
  int32_t dragY_ = 0;
  std::vector<Glide> glides_;
  double longestTickMs_ = 0;
  double worstLatenessMs_ = 0;
  std::chrono::steady_clock::time_point tickDue_;  // when the armed tick is due to run

  // The log box mirrors the log's text as of its first logLines_ lines.
  QTimer logTimer_;
  QElapsedTimer lastLogRefresh_;
  size_t logLines_ = 0;
  std::string logShown_;
  int logRefreshes_ = 0;
  int logFullSets_ = 0;

  // Log lines arrive on any thread; the window is told on its own thread while it lives, once
  // until it has refreshed the box.
  struct LogLink {
    std::mutex mutex;
    MainForm* form = nullptr;
    std::atomic<bool> told{false};  // a LogChanged is on its way or a refresh is waiting
  };
  std::shared_ptr<LogLink> logLink_;
};

}  // namespace grd
