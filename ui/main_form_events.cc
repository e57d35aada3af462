// The window's behaviour: timers, the resize rule, map navigation, glides and the buttons.
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include "platform/hub_error.h"
#include "ui/main_form.h"
#include "ui/map_picture.h"

namespace grd {
namespace {

// A 16-bit integer the way the system converts: halves to the even neighbour, clamped.
int16_t ToInt16(double value) {
  // Rounding happens before clamping, so 32767.6 first becomes 32768 and is then held at 32767.
  return static_cast<int16_t>(std::clamp(std::nearbyint(value), -32768.0, 32767.0));
}

// Twips to whole pixels. std::lround sends halves away from zero, unlike ToInt16's even rounding.
int Px(double twips) { return static_cast<int>(std::lround(twips / kTwipsPerPixel)); }

}  // namespace

void MainForm::ArmPerdetik() {
  // The next whole second of the clock, so ticks fall just after the second turns.
  const auto now = clock_.NowPoint();
  // Milliseconds past the current second of the clock. At 12.300 s, since is 300 and wait is 1000
  // - 300 + 2 = 702, so the tick lands at 13.002.
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  const int wait = static_cast<int>(1000 - since.count()) + 2;
  // Due by the monotonic clock: a clock set meanwhile does not count as lateness.
  tickDue_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
  perdetik_.start(wait);
}

void MainForm::Perdetik_Timer() {
  const auto start = std::chrono::steady_clock::now();
  hub_.Tick();
  Render();
  // Covers the hub's tick and the render, timed on the monotonic clock. Only the maximum is kept,
  // until ResetTickTimings.
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  longestTickMs_ = std::max(longestTickMs_, ms);
}

void MainForm::RunTx_Timer() {
  // While the marquee is off, the strip neither steps nor changes.
  if (!hub_.marquee().enabled()) return;
  hub_.MarqueeStep();
  const QString strip = QString::fromLatin1(hub_.marquee().Shown());
  // The text is set only when the strip changed. The cursor goes back to 0 so the line edit shows
  // the strip from its start.
  if (runText_->text() != strip) {
    runText_->setText(strip);
    runText_->setCursorPosition(0);
  }
}

void MainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Form_Resize();
}

void MainForm::Form_Resize() {
  // The window's outer size in twips, the unit of the layout table.
  const int w = width() * kTwipsPerPixel + kOuterExtraWidth;
  const int h = height() * kTwipsPerPixel + kOuterExtraHeight;
  const int frameWidth = kFrame1[0].width;
  // The frames are right-aligned 350 twips from the edge. Only frames 0, 1, 4 and 3 move; frame 2
  // keeps its place.
  const int frameLeft = w - frameWidth - 350;
  for (int frame : {0, 1, 4, 3}) {
    frame1_[frame]->move(Px(frameLeft), frame1_[frame]->y());
  }
  command1_->move(Px(w - kCommand1.width - 350), command1_->y());
  label2_->move(Px(w - kLabel2.width - 350), label2_->y());
  const int scrollLeft = frameLeft - 350;
  // The minimum window size keeps these positive; the guard holds for any size a platform forces.
  viewWidth_ = std::max(kTwipsPerPixel, w - kPicWindow.left - frameWidth - 450);
  viewHeight_ = std::max(kTwipsPerPixel, h - 1020);
  picWindow_->resize(Px(viewWidth_), Px(viewHeight_));
  // Page Up and Page Down page by this height.
  scrollHeight_ = viewHeight_;
  vScroll1_->setGeometry(Px(scrollLeft), vScroll1_->y(), vScroll1_->width(), Px(viewHeight_));
  text1_->resize(text1_->width(), Px(viewHeight_));

  const TwipsPoint centre = kWtp[3];
  // Puts kWtp[3] at the viewport's centre. For viewHeight 6000 and centre.top 5000, mapTop is
  // -2000.
  mapTop_ = viewHeight_ * 0.5 - centre.top;
  mapLeft_ = viewWidth_ * 0.5 - centre.left;
  // The scroll bar holds its value within its range; the change rule places the map from it.
  vScroll1_->setValue(std::clamp<int>(ToInt16(-mapTop_), 0, vScroll1_->maximum()));
  VScroll1_Change();

  // The strip and Command1 sit 800 twips above the bottom.
  const int runTop = h - 800;
  runText_->setGeometry(runText_->x(), Px(runTop), Px(std::max(kTwipsPerPixel, w - 1300)),
                        runText_->height());
  command1_->move(command1_->x(), Px(runTop));
}

void MainForm::PlaceMap() { picPicture_->move(Px(mapLeft_), Px(mapTop_)); }

void MainForm::VScroll1_Change() {
  // The bar's value is how far the map is scrolled up, in twips.
  mapTop_ = -vScroll1_->value();
  PlaceMap();
}

void MainForm::CheckKeyCode(int16_t& keyCode) {
  // Only 33 and 34 (Page Up and Page Down) act; other codes change nothing.
  if (keyCode != 33 && keyCode != 34) return;
  const int page = ToInt16(scrollHeight_);
  const double offset = -mapTop_;
  double target = keyCode == 34 ? offset + page : offset - page;
  if (target > vScroll1_->maximum()) {
    target = vScroll1_->maximum();
    mapTop_ = -vScroll1_->maximum();
    PlaceMap();
  }
  // A target above 0 is used as is; anything else goes to the top. With offset 500 and page 6000,
  // Page Up gives -5500, so the bar goes to 0.
  vScroll1_->setValue(target > 0 ? ToInt16(target) : 0);
  VScroll1_Change();
}

void MainForm::picPicture_MouseDown(int button, double x, double y) {
  // Only the left button alone (code 1) drags; left with right held gives 3 and is ignored.
  if (button != 1) return;
  dragX_ = static_cast<float>(x);
  // The anchor is never updated. Moving the map by the pointer's offset brings the pointer's map
  // coordinates back to the anchor, so the grabbed point stays under the pointer.
  dragY_ = static_cast<int32_t>(std::nearbyint(y));
}

void MainForm::picPicture_MouseMove(int button, double x, double y) {
  if (button != 1) return;
  mapLeft_ = mapLeft_ - dragX_ + x;
  mapTop_ = mapTop_ - dragY_ + y;
  PlaceMap();
}

// A drag ends because MouseMove checks the held buttons; the release has nothing to do.
void MainForm::picPicture_MouseUp(int, double, double) {}

void MainForm::picPicture_KeyDown(int keyCode) {
  int16_t code = static_cast<int16_t>(keyCode);
  CheckKeyCode(code);
}

void MainForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) Form_Activate();
}

void MainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Form_Activate();
}

// The map widget has the focus, so key presses go to it.
void MainForm::Form_Activate() { picPicture_->setFocus(); }

void MainForm::mouseDoubleClickEvent(QMouseEvent* event) {
  // Only the window's own surface, not a control on it.
  if (childAt(event->position().toPoint()) == nullptr) Form_DblClick();
}

void MainForm::Form_DblClick() {
  // Centres on kWtp[3] on both axes without the bar's clamp; the scroll bar's value is left as it
  // was.
  mapTop_ = viewHeight_ * 0.5 - kWtp[3].top;
  mapLeft_ = viewWidth_ * 0.5 - kWtp[3].left;
  PlaceMap();
}

void MainForm::StartGlide(QWidget* target, TwipsPoint place) {
  Glide glide;
  glide.target = target;
  // The point's offset from the viewport's centre, split into 100 steps. dy keeps fractions, but
  // dx is rounded to a whole step. An offset of 1234 twips gives dx 12, so the glide moves 1200
  // and ends 34 off centre.
  glide.dy = (place.top + mapTop_ - viewHeight_ * 0.5) / 100;
  glide.dx = ToInt16((place.left + mapLeft_ - viewWidth_ * 0.5) / 100);
  glides_.push_back(glide);
  if (!glideTimer_.isActive()) glideTimer_.start();
}

bool MainForm::GlideStep() {
  if (glides_.empty()) {
    glideTimer_.stop();
    return false;
  }
  // Only the newest glide moves; older ones wait under it.
  Glide& glide = glides_.back();
  mapTop_ -= glide.dy;
  mapLeft_ -= glide.dx;
  PlaceMap();
  if (--glide.remaining == 0) {
    // The target is copied before pop_back, since popping invalidates the reference glide.
    QWidget* target = glide.target;
    glides_.pop_back();
    target->setFocus();
  }
  if (glides_.empty()) glideTimer_.stop();
  return true;
}

// Button index 0 glides to ipa_[1]; the indices are shifted by one.
void MainForm::Command3_Click(int index) { StartGlide(ipa_[index + 1], kIpa[index + 1]); }

void MainForm::WTB_Click(int index) { StartGlide(wtp_[index], kWtp[index]); }

void MainForm::SBB_Click(int index) {
  // Wells run 1 to 52, and sb_[0] is unused. With SBPage 49 and index 6, well is 54, so the click
  // does nothing.
  const int well = hub_.panel().SBPage + index - 1;
  if (well < 1 || well > 52) return;
  StartGlide(sb_[well], kSb[well]);
}

void MainForm::IPA_Click(int index) {
  const char* plant = (index >= 1 && index <= 7) ? kIpaPlantFolder[index] : "";
  if (*plant == '\0') {
    messageBox("Data Not Available Yet !!", "GRD-HUB");
    return;
  }
  // The folder is the first 11 characters of appFolder followed by the plant folder. Resolve's
  // HubError becomes a message box.
  const std::string folder = hub_.settings().appFolder.substr(0, 11) + plant;
  std::string address;
  try {
    address =
        QUrl::fromLocalFile(
            QString::fromStdString((hub_.site().paths().Resolve(folder) / "index.html").string()))
            .toString()
            .toStdString();
  } catch (const HubError& e) {
    messageBox(QString("The plant page cannot be found: %1").arg(e.what()), "GRD-HUB");
    return;
  }
  std::vector<std::vector<std::string>> commands;
  const std::string& given = hub_.settings().browser.command;
  // A configured command is split on whitespace, with no quoting. With none, firefox is tried,
  // then xdg-open.
  if (!given.empty()) {
    std::istringstream words(given);
    std::vector<std::string> argv;
    for (std::string word; words >> word;) argv.push_back(word);
    commands.push_back(argv);
  } else {
    commands.push_back({"firefox"});
    commands.push_back({"xdg-open"});
  }
  QString failures;
  // argv is taken by value, so the address is appended to a copy. The first command that starts
  // ends the click; otherwise every failure is listed as "name: error; ...".
  for (std::vector<std::string> argv : commands) {
    argv.push_back(address);
    const StartResult result = launcher_.Start(argv);
    if (result.started) return;
    if (!failures.isEmpty()) failures += "; ";
    failures += QString("%1: %2").arg(QString::fromStdString(argv.front()),
                                      QString::fromStdString(result.error));
  }
  messageBox("The browser cannot be started (" + failures + ")", "GRD-HUB");
}

void MainForm::SBNext_Click() {
  // Renders right away instead of waiting for the next tick.
  hub_.SBNext_Click();
  Render();
}

void MainForm::SBPrev_Click() {
  hub_.SBPrev_Click();
  Render();
}

void MainForm::Command1_Click() { close(); }

void MainForm::closeEvent(QCloseEvent* event) {
  // The timers stop and the glides are dropped before the hub is asked to stop, so no tick or
  // glide step follows the close.
  perdetik_.stop();
  runTx_.stop();
  updScreen_.stop();
  glideTimer_.stop();
  glides_.clear();
  hub_.RequestStop();
  QWidget::closeEvent(event);
}

}  // namespace grd
