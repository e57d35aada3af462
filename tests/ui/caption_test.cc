// Every caption can be read whole: it fits its control, and no control in front of it covers it;
// the marquee's text stands out from its blue.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <cmath>
#include <string>

#include "tests/ui/window_fixture.h"

namespace grd {
namespace {

std::string Describe(const QWidget* control, const QString& text) {
  return (control->objectName() + " \"" + text + "\"").toStdString();
}

// The part of a label that shows: its contents, down to the first box or button that lies on it.
QRect Room(const QLabel* label) {
  QRect room = label->contentsRect().translated(label->pos());
  for (const QWidget* sibling :
       label->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const bool inFront = qobject_cast<const QLineEdit*>(sibling) != nullptr ||
                         qobject_cast<const QPushButton*>(sibling) != nullptr;
    if (inFront && sibling->geometry().intersects(room) && sibling->y() > room.top()) {
      room.setBottom(sibling->y() - 1);
    }
  }
  return room;
}

TEST(CaptionTest, MapButtonCaptionsFitTheirButtons) {
  test::WindowFixture fixture;
  fixture.Open();
  const QList<QPushButton*> buttons = fixture.Control("picPicture")->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 7 + 5 + 52);
  for (const QPushButton* button : buttons) {
    SCOPED_TRACE(Describe(button, button->text()));
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect contents =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const QFontMetrics metrics(button->font());
    EXPECT_LE(metrics.horizontalAdvance(button->text()), contents.width());
    EXPECT_LE(metrics.height(), contents.height());
  }
}

// The column headers of the four panels and the labels of the totals panel: a wrapped header's
// lines fit the height that shows; a single line's letters end above whatever lies below it.
TEST(CaptionTest, PanelHeadersShowWhole) {
  test::WindowFixture fixture;
  fixture.Open();
  int labels = 0;
  for (const char* frame : {"Frame1(0)", "Frame1(1)", "Frame1(3)", "Frame1(4)"}) {
    for (const QLabel* label :
         fixture.Control(frame)->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      SCOPED_TRACE(std::string(frame) + " " + Describe(label, label->text()));
      ++labels;
      const QRect room = Room(label);
      const QFontMetrics metrics(label->font());
      if (label->wordWrap()) {
        const QRect wrapped =
            metrics.boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, label->text());
        EXPECT_LE(wrapped.width(), room.width());
        EXPECT_LE(wrapped.height(), room.height());
        EXPECT_LT(wrapped.height(), 3 * metrics.height());  // two lines at most
      } else {
        const QRect ink = metrics.tightBoundingRect(label->text());
        const int baseline = room.top() + metrics.ascent();
        EXPECT_LE(metrics.horizontalAdvance(label->text()), room.width());
        EXPECT_GE(baseline + ink.top(), room.top());
        EXPECT_LE(baseline + ink.bottom(), room.bottom());
      }
    }
  }
  // Three panels with five headers and a totals label each; the totals panel: four and three.
  EXPECT_EQ(labels, 3 * 6 + 4 + 3);
}

// WCAG's relative luminance of an sRGB colour, and the contrast ratio of two colours.
double Luminance(const QColor& colour) {
  auto channel = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(CaptionTest, MarqueeTextStandsOutFromItsBlue) {
  test::WindowFixture fixture;
  fixture.Open();
  const QPalette palette = fixture.Control("RunText")->palette();
  EXPECT_EQ(palette.color(QPalette::Base), QColor(0x00, 0x00, 0xFF));
  EXPECT_GE(Contrast(palette.color(QPalette::Text), palette.color(QPalette::Base)), 4.5);
  EXPECT_NEAR(Contrast(Qt::black, QColor(0x00, 0x00, 0xFF)), 2.44, 0.01);  // what it was
}

}  // namespace
}  // namespace grd
