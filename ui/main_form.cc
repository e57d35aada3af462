// Building the window: every control at its design place, named as the system names it.
#include "ui/main_form.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "ui/map_picture.h"
#include "web/static_files.h"

namespace grd {
namespace {

// The window title shown in the caption bar.
constexpr char kCaption[] = "PDAM Kalbarona Prov. Kaldera Timur - SCADA AUTOMATION CENTRE";
// Metric-compatible stand-ins for "MS Sans Serif" and "Arial"; the narrow face fits the map
// buttons' and the production header's captions into their design widths.
constexpr char kSansSerif[] = "Liberation Sans";
constexpr char kNarrow[] = "Liberation Sans Narrow";

// Converts a design rectangle from twips to pixels by rounding each field to the nearest pixel, so
// kText1 {120, 120, 4215, 9015} becomes (8, 8, 281, 601) and kPicPicture's negative offset -5520
// becomes -368, which places the map partly outside the view window.
QRect Px(TwipsRect r) {
  auto px = [](int twips) { return static_cast<int>(std::lround(twips / double(kTwipsPerPixel))); };
  return QRect(px(r.left), px(r.top), px(r.width), px(r.height));
}

// Gives a control the name of an element of a control array, so ("Frame1", 3) yields "Frame1(3)".
QString Name(const char* array, int index) { return QString("%1(%2)").arg(array).arg(index); }

// Takes a colour written as 0xRRGGBB and forces the alpha byte to full, so 0x00FF00 is opaque
// green and no design colour comes out transparent.
QColor Rgb(uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | rgb)); }

// Sizes in points as the design gives them, at the design's 96 dots per inch: the controls are
// placed in pixels, so their captions are sized in pixels too and fit on any screen.
QFont Font(const char* family, double points, bool bold = false) {
  QFont font(family);
  // Points become pixels at 96 per inch: 8.25 pt gives 11 px, 7.5 pt gives 10 px, 6.75 pt gives 9
  // px and 9.75 pt gives 13 px.
  font.setPixelSize(static_cast<int>(std::lround(points * 96 / 72)));
  font.setBold(bold);
  return font;
}

// Copies the widget's palette, changes one role and sets it back, so the widget keeps the other
// colours it inherited.
void SetBackground(QWidget* widget, QPalette::ColorRole role, uint32_t rgb) {
  QPalette palette = widget->palette();
  palette.setColor(role, Rgb(rgb));
  widget->setPalette(palette);
}

QLabel* MakeLabel(QWidget* parent, const QString& text, TwipsRect at, const QFont& font,
                  uint32_t textColour = 0) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(Px(at));
  label->setFont(font);
  // Only labels taller than 300 twips (20 px) wrap, so the 495-twip production header breaks into
  // lines and the 240-twip headers stay on one line.
  label->setWordWrap(at.height > 300);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A colour of 0 keeps the inherited text colour rather than setting black.
  if (textColour != 0) SetBackground(label, QPalette::WindowText, textColour);
  return label;
}

QPushButton* MakeMapButton(QWidget* parent, const QString& name, const QString& caption,
                           TwipsRect at, uint32_t background, double points) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setGeometry(Px(at));
  button->setFont(Font(kNarrow, points));
  // The style sheet replaces the platform button look, so the fill colour shows, and a thicker
  // border marks the focused button.
  button->setStyleSheet(QString("QPushButton { background-color: %1; border: 1px solid #404040;"
                                " padding: 0px; } QPushButton:focus { border: 2px solid black; }")
                            .arg(Rgb(background).name()));
  return button;
}

}  // namespace

// Construction order matters: the map buttons are children of picPicture_, which BuildTopLevel
// creates, and Render needs the cells that BuildPanels creates.
MainForm::MainForm(Hub& hub, const Clock& clock, ProcessLauncher& launcher, bool startTimers,
                   QWidget* parent)
    : QWidget(parent), hub_(hub), clock_(clock), launcher_(launcher) {
  setObjectName("MainForm");
  setWindowTitle(kCaption);
  setAutoFillBackground(true);
  SetBackground(this, QPalette::Window, 0x00FF00);
  setFont(Font(kSansSerif, 8.25));

  BuildTopLevel();
  BuildPanels();
  BuildMapButtons();

  // The smallest window whose computed widths and heights all stay positive.
  setMinimumSize(
      (kPicWindow.left + kFrame1[0].width + 450 + 300 - kOuterExtraWidth) / kTwipsPerPixel,
      (1020 + 300 - kOuterExtraHeight + 1000) / kTwipsPerPixel);
  // The design client size in pixels, 17820 / 15 by 9570 / 15, which is 1188 by 638.
  resize(kDesignClientWidth / kTwipsPerPixel, kDesignClientHeight / kTwipsPerPixel);

  messageBox = [this](const QString& text, const QString& caption) {
    QMessageBox::information(this, caption, text);
  };

  perdetik_.setObjectName("Perdetik");
  perdetik_.setSingleShot(true);
  perdetik_.setTimerType(Qt::PreciseTimer);
  // Single-shot and armed again only after the tick handler returns, so a slow tick delays the
  // next one instead of queuing several; the lateness is taken against tickDue_ before the handler
  // runs, and only the worst value is kept.
  connect(&perdetik_, &QTimer::timeout, this, [this] {
    const std::chrono::duration<double, std::milli> late =
        std::chrono::steady_clock::now() - tickDue_;
    worstLatenessMs_ = std::max(worstLatenessMs_, late.count());
    Perdetik_Timer();
    ArmPerdetik();
  });
  // Fires every 200 ms while running.
  runTx_.setObjectName("RunTx");
  runTx_.setInterval(200);
  connect(&runTx_, &QTimer::timeout, this, [this] { RunTx_Timer(); });
  updScreen_.setObjectName("UpdScreen");
  updScreen_.setInterval(60000);  // no handler: it does nothing
  glideTimer_.setInterval(3);
  glideTimer_.setTimerType(Qt::PreciseTimer);
  connect(&glideTimer_, &QTimer::timeout, this, [this] { GlideStep(); });

  // The shared link outlives the window for as long as the listener holds it weakly; its mutex
  // guards the form pointer that the destructor clears.
  logLink_ = std::make_shared<LogLink>();
  logLink_->form = this;
  std::weak_ptr<LogLink> link = logLink_;
  // The listener outlives the window, so it asks through the link whether the window still
  // stands. It never waits for the window: a line only marks the box as behind, once.
  hub_.log().AddListener([link](const std::string&) {
    const std::shared_ptr<LogLink> alive = link.lock();
    // The first line after told was cleared posts a refresh; every later line returns here until
    // told is false again, so a burst of log lines queues at most one call.
    if (!alive || alive->told.exchange(true)) return;
    std::lock_guard lock(alive->mutex);
    if (alive->form == nullptr) return;
    MainForm* form = alive->form;
    // Queued, so LogChanged runs on the window's own thread even when the line was logged from
    // another thread.
    QMetaObject::invokeMethod(
        form, [form] { form->LogChanged(); }, Qt::QueuedConnection);
  });
  logTimer_.setSingleShot(true);
  connect(&logTimer_, &QTimer::timeout, this, [this] { RefreshLog(); });

  Render();
  text1_->clear();  // the box shows the log from here on, "Text1" only at design
  RefreshLog();
  // Without startTimers the window is built and drawn once, but no tick, marquee or screen timer
  // runs.
  if (startTimers) {
    ArmPerdetik();
    runTx_.start();  // the hub steps the marquee only once the tick has enabled it
    updScreen_.start();
  }
}

MainForm::~MainForm() {
  // Taken under the same mutex as the listener, so a listener either finishes posting before the
  // pointer is cleared or sees null afterwards.
  std::lock_guard lock(logLink_->mutex);
  logLink_->form = nullptr;
}

void MainForm::BuildTopLevel() {
  text1_ = new QPlainTextEdit("Text1", this);
  text1_->setObjectName("Text1");
  text1_->setGeometry(Px(kText1));
  text1_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text1_->setReadOnly(true);
  text1_->setUndoRedoEnabled(false);  // appended lines would pile up as undo steps

  picWindow_ = new QWidget(this);
  picWindow_->setObjectName("picWindow");
  picWindow_->setGeometry(Px(kPicWindow));
  picWindow_->setAutoFillBackground(true);
  // 0xABABAB is a mid grey.
  SetBackground(picWindow_, QPalette::Window, 0xABABAB);  // the application workspace colour

  QPixmap map;
  map.load(QString::fromStdString((StaticAssetsFolder() / "kalba-area.jpg").string()));
  picPicture_ = new MapPictureWidget(map, picWindow_);
  picPicture_->setObjectName("picPicture");
  picPicture_->setGeometry(Px(kPicPicture));
  // Mouse and key events on the map are forwarded to the form's handlers with the button code and
  // coordinates as the widget reports them.
  picPicture_->onMouseDown = [this](int b, double x, double y) { picPicture_MouseDown(b, x, y); };
  picPicture_->onMouseMove = [this](int b, double x, double y) { picPicture_MouseMove(b, x, y); };
  picPicture_->onMouseUp = [this](int b, double x, double y) { picPicture_MouseUp(b, x, y); };
  picPicture_->onKeyDown = [this](int key) { picPicture_KeyDown(key); };

  vScroll1_ = new QScrollBar(Qt::Vertical, this);
  vScroll1_->setObjectName("VScroll1");
  vScroll1_->setGeometry(Px(kVScroll1));
  // The scroll bar starts from the hub's scroll model: its range, step sizes and position, plus
  // the height stored in scrollHeight_.
  const ScrollBarModel& bar = hub_.scrollBar();
  vScroll1_->setRange(0, bar.max);
  vScroll1_->setSingleStep(bar.smallChange);
  vScroll1_->setPageStep(bar.largeChange);
  vScroll1_->setValue(bar.value);
  scrollHeight_ = bar.height;
  // Any change of value, whether from a drag, a click or setValue, reaches VScroll1_Change.
  connect(vScroll1_, &QScrollBar::valueChanged, this, [this] { VScroll1_Change(); });

  label2_ = new QLabel(this);
  label2_->setObjectName("Label2");
  label2_->setGeometry(Px(kLabel2));
  label2_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // 0x000080 is navy, used for the clock text; it is aligned right within the label.
  SetBackground(label2_, QPalette::WindowText, 0x000080);

  runText_ = new QLineEdit(QString(Marquee::kDesignText), this);
  runText_->setObjectName("RunText");
  runText_->setGeometry(Px(kRunText));
  runText_->setFont(Font(kSansSerif, 8.25, true));
  runText_->setReadOnly(true);
  // The strip is read-only and takes no focus, so clicks and tabbing never move its cursor away
  // from the start that Render sets.
  runText_->setFocusPolicy(Qt::NoFocus);
  SetBackground(runText_, QPalette::Base, 0x0000FF);
  SetBackground(runText_, QPalette::Text, 0xFFFFFF);  // 8.6:1 on the blue; black was 2.4:1

  command1_ = new QPushButton("&Exit", this);
  command1_->setObjectName("Command1");
  command1_->setGeometry(Px(kCommand1));
  connect(command1_, &QPushButton::clicked, this, [this] { Command1_Click(); });
}

void MainForm::BuildPanels() {
  // Frame1(2) is never built, so frame1_[2] is left unset.
  BuildPanel(3, "Total Produksi", 0xFF8000);
  BuildPanel(0, "Instalasi Pengolahan Air ", 0x8080FF);
  BuildPanel(1, "WT Plant Mini ", 0xC0C0FF);
  BuildPanel(4, "Sumur Bor (52 Unit)", 0xFFFF00);
}

void MainForm::BuildPanel(int frame, const char* caption, uint32_t background) {
  auto* box = new QGroupBox(caption, this);
  frame1_[frame] = box;
  box->setObjectName(Name("Frame1", frame));
  box->setGeometry(Px(kFrame1[frame]));
  box->setFont(Font(kSansSerif, 8.25, true));
  box->setAutoFillBackground(true);
  SetBackground(box, QPalette::Window, background);
  // Only the plant panel uses light-yellow text, for both its group title and its header labels;
  // the other panels keep the inherited colour.
  const uint32_t labelColour = frame == 0 ? 0xFFFF80 : 0;
  if (frame == 0) SetBackground(box, QPalette::WindowText, 0xFFFF80);

  // Column headers; one row lower in the totals panel, where the value row leaves the lower
  // headers 8 pixels and the production header 24: smaller letters there show whole.
  const bool totals = frame == 3;
  // In the totals panel every header moves down one row pitch (240 twips), and the location header
  // is left out because that panel has no names column.
  const int lower = totals ? kRowPitch : 0;
  const QFont header = Font(kSansSerif, 8.25);
  const QFont lowerHeader = totals ? Font(kSansSerif, 6.75) : header;
  const QFont production = Font(kNarrow, totals ? 7.5 : 8.25);
  if (!totals) MakeLabel(box, "Lokasi", {kText5Left, 360, kText5Width, 240}, header, labelColour);
  MakeLabel(box, "Kapasitas (liter/detik)", {kText6Left, 120 + lower, 1575, 240}, header,
            labelColour);
  MakeLabel(box, "Maximum", {kText6Left, 360 + lower, kText6Width, 240}, lowerHeader, labelColour);
  MakeLabel(box, "Saat Ini", {kText4Left, 360 + lower, kText4Width, 240}, lowerHeader, labelColour);
  MakeLabel(box, "Produksi Perhari (m3)", {kText3Left, 120 + lower, kText3Width, 495}, production,
            labelColour);

  // Each cell is a read-only, unfocusable edit 285 twips (19 px) high, stored at the given index
  // of its column array.
  auto cell = [&](std::array<QLineEdit*, kPanelCells>& column, const char* array, int index,
                  int left, int width, int top, bool centred, bool bold) {
    auto* edit = new QLineEdit(box);
    edit->setObjectName(Name(array, index));
    edit->setGeometry(Px({left, top, width, kCellHeight}));
    edit->setFont(Font(kSansSerif, 8.25, bold));
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    edit->setAlignment(centred ? Qt::AlignHCenter : Qt::AlignLeft);
    column[index] = edit;
  };
  // One panel row at `top`: the optional name cell in the Text5 column followed by the maximum,
  // current and daily-production cells.
  auto row = [&](int index, int top, bool withName, bool bold) {
    if (withName) cell(text5_, "Text5", index, kText5Left, kText5Width, top, false, bold);
    cell(text6_, "Text6", index, kText6Left, kText6Width, top, true, bold);
    cell(text4_, "Text4", index, kText4Left, kText4Width, top, true, bold);
    cell(text3_, "Text3", index, kText3Left, kText3Width, top, true, bold);
  };
  // The row button's caption is its index; it is stored in whichever of the two arrays is given.
  auto rowButton = [&](std::array<QPushButton*, 7>* c3, std::array<QPushButton*, 6>* six,
                       const char* array, int index, int top, std::function<void()> click) {
    auto* button = new QPushButton(QString::number(index), box);
    button->setObjectName(Name(array, index));
    button->setGeometry(Px({kRowButtonLeft, top, kRowButtonWidth, kRowButtonHeight}));
    button->setFont(Font(kSansSerif, 8.25));
    connect(button, &QPushButton::clicked, this, std::move(click));
    if (c3 != nullptr) (*c3)[index] = button;
    if (six != nullptr) (*six)[index] = button;
  };
  auto totalLabel = [&](int top) {
    MakeLabel(box, "Total Kapasitas", {kText5Left, top, kText5Width, 240},
              Font(kSansSerif, 8.25, true), labelColour);
  };

  switch (frame) {
    case 0:
      // Seven plant rows with indices 0 to 6, at tops 600 to 2040 in steps of 240; the buttons are
      // captioned 1 to 7, since the index starts at 0. The plant total goes in index 20 at 2400.
      for (int i = 0; i <= 6; ++i) {
        const int top = kRowTop + kRowPitch * i;
        row(i, top, true, false);
        rowButton(&command3_, nullptr, "Command3", i, top, [this, i] { Command3_Click(i); });
        command3_[i]->setText(QString::number(i + 1));
      }
      row(20, 2400, false, false);
      totalLabel(2400);
      break;
    case 1:
      // Five mini-plant rows fill cell indices 7 to 11 at tops 600 to 1560, with the total in
      // index 21 on its own row at 1920.
      for (int i = 1; i <= 5; ++i) {
        const int top = kRowTop + kRowPitch * (i - 1);
        row(i + 6, top, true, false);
        rowButton(nullptr, &wtb_, "WTB", i, top, [this, i] { WTB_Click(i); });
      }
      row(21, 1920, false, false);
      totalLabel(1920);
      break;
    case 4: {
      // Five well rows fill cell indices 31 to 35 at tops 600 to 1560, and the total goes in index
      // 30. The paging buttons sit in the button column, one above the first row at 240 and one
      // level with the total row at 1920.
      for (int i = 1; i <= 5; ++i) {
        const int top = kRowTop + kRowPitch * i - kRowPitch;
        row(i + 30, top, true, false);
        rowButton(nullptr, &sbb_, "SBB", i, top, [this, i] { SBB_Click(i); });
      }
      row(30, 1920, false, false);
      totalLabel(1920);
      auto* prev = new QPushButton("<<", box);
      prev->setObjectName("SBPrev");
      prev->setGeometry(Px({kRowButtonLeft, 240, kRowButtonWidth, kRowButtonHeight}));
      prev->setFont(Font(kSansSerif, 8.25));
      connect(prev, &QPushButton::clicked, this, [this] { SBPrev_Click(); });
      auto* next = new QPushButton(">>", box);
      next->setObjectName("SBNext");
      next->setGeometry(Px({kRowButtonLeft, 1920, kRowButtonWidth, kRowButtonHeight}));
      next->setFont(Font(kSansSerif, 8.25));
      connect(next, &QPushButton::clicked, this, [this] { SBNext_Click(); });
      break;
    }
    case 3: {
      const char* texts[] = {"7 Ins. Pengolahan Air", "52 Unit Sumur Bor", "5 WTP Mini"};
      // Tops are paired with the captions by position: plants at 240, wells at 720 and mini plants
      // at 480. Only the 720 line, for the wells, has a value row, index 25 in bold.
      const int tops[] = {240, 720, 480};
      for (int i = 0; i < 3; ++i) {
        MakeLabel(box, texts[i], {240, tops[i], 2055, 240}, Font(kSansSerif, 8.25, true))
            ->setObjectName(Name("Label4", i));
      }
      row(25, 720, false, true);
      break;
    }
    default:
      break;
  }
}

void MainForm::BuildMapButtons() {
  // Captions are padded to two digits, as in "IPA 01" and "SB 07". The buttons are children of the
  // map, so they move with it when it scrolls.
  for (int i = 1; i <= 7; ++i) {
    ipa_[i] =
        MakeMapButton(picPicture_, Name("IPA", i), QString("IPA %1").arg(i, 2, 10, QChar('0')),
                      {kIpa[i].left, kIpa[i].top, kIpaWidth, kIpaHeight}, 0x8080FF, 9.75);
    connect(ipa_[i], &QPushButton::clicked, this, [this, i] { IPA_Click(i); });
  }
  // The mini-plant and well map buttons get no click handler here; only the plant buttons are
  // connected.
  for (int i = 1; i <= 5; ++i) {
    wtp_[i] = MakeMapButton(picPicture_, Name("WTP", i), QString("WT %1").arg(i, 2, 10, QChar('0')),
                            {kWtp[i].left, kWtp[i].top, kWtpWidth, kWtpHeight}, 0xC0C0FF, 8.25);
  }
  for (int i = 1; i <= 52; ++i) {
    sb_[i] = MakeMapButton(picPicture_, Name("SB", i), QString("SB %1").arg(i, 2, 10, QChar('0')),
                           {kSb[i].left, kSb[i].top, kSbSize, kSbSize}, 0xFFFF00, 7.5);
  }
}

void MainForm::Render() {
  const ProductionPanel& panel = hub_.panel();
  // Writes only when the text or colour differs, which avoids repainting unchanged cells. The
  // cursor goes back to 0 so a long value shows its start. Null entries are indices that have no
  // cell built.
  auto show = [](QLineEdit* edit, const PanelCell& cell) {
    if (edit == nullptr) return;
    const QString text = QString::fromStdString(cell.text);
    if (edit->text() != text) {
      edit->setText(text);
      edit->setCursorPosition(0);
    }
    const QColor colour = Rgb(cell.background);
    if (edit->palette().color(QPalette::Base) != colour)
      SetBackground(edit, QPalette::Base, cell.background);
  };
  for (size_t i = 0; i < kPanelCells; ++i) {
    show(text3_[i], panel.Text3[i]);
    show(text4_[i], panel.Text4[i]);
    show(text5_[i], panel.Text5[i]);
    show(text6_[i], panel.Text6[i]);
  }
  // An empty caption from the model leaves the caption already on the button.
  auto caption = [](QPushButton* button, const std::string& text) {
    if (button != nullptr && !text.empty() && button->text() != QString::fromStdString(text)) {
      button->setText(QString::fromStdString(text));
    }
  };
  for (int i = 0; i <= 6; ++i) caption(command3_[i], panel.Command3[i]);
  for (int i = 1; i <= 5; ++i) {
    caption(wtb_[i], panel.WTB[i]);
    caption(sbb_[i], panel.SBB[i]);
  }
  const QString clock = QString::fromStdString(hub_.ClockLine());
  if (label2_->text() != clock) label2_->setText(clock);
  // The marquee's bytes are read as Latin-1, one character per byte.
  const QString strip = QString::fromLatin1(hub_.marquee().Shown());
  if (runText_->text() != strip) {
    runText_->setText(strip);
    runText_->setCursorPosition(0);
  }
}

}  // namespace grd
