// Controls at their design places, and the resize rule.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollBar>
#include <cmath>

#include "tests/ui/window_fixture.h"

namespace grd {
namespace {

// Design sizes are in twips at 15 to a pixel, rounded to nearest with halves away from zero: 4215
// twips gives 281 px, and 7.5 px would give 8.
int Px(double twips) { return static_cast<int>(std::lround(twips / 15.0)); }

TEST(LayoutTest, ControlsStandAtTheirDesignPlaces) {
  test::WindowFixture fixture;
  fixture.Open();
  struct Case {
    const char* name;
    int left, top, width, height;  // twips, in the parent
  };
  // −1 leaves that measure unchecked. Panel rows step by 240 twips, so index 5 of Text4 sits at
  // 600 + 5 × 240 = 1800.
  const Case cases[] = {
      {"Text1", 120, 120, 4215, -1},
      {"picWindow", 4440, 120, -1, -1},
      {"VScroll1", -1, 120, 255, -1},
      {"Label2", -1, 120, 4815, 255},
      {"Frame1(3)", -1, 360, 5055, 1095},
      {"Frame1(0)", -1, 1560, 5055, 2775},
      {"Frame1(1)", -1, 4440, 5055, 2295},
      {"Frame1(4)", -1, 6840, 5055, 2295},
      {"Command1", -1, -1, 855, 255},
      {"RunText", 0, -1, -1, 285},
      {"Text5(0)", 600, 600, 1695, 285},
      {"Text4(5)", 3240, 600 + 5 * 240, 735, 285},
      {"Command3(6)", 120, 600 + 6 * 240, 375, 255},
      {"Text3(20)", 4080, 2400, 855, 285},
      {"WTB(5)", 120, 600 + 4 * 240, 375, 255},
      {"Text6(11)", 2400, 600 + 4 * 240, 735, 285},
      {"Text4(21)", 3240, 1920, 735, 285},
      {"SBB(1)", 120, 600, 375, 255},
      {"Text5(35)", 600, 600 + 4 * 240, 1695, 285},
      {"SBPrev", 120, 240, 375, 255},
      {"SBNext", 120, 1920, 375, 255},
      {"Text3(30)", 4080, 1920, 855, 285},
      {"Label4(1)", 240, 720, -1, -1},
      {"Text4(25)", 3240, 720, 735, 285},
      {"IPA(4)", 17760, 25920, 615, 495},
      {"IPA(7)", 12000, 8280, 615, 495},
      {"WTP(3)", 9240, 15720, 495, 375},
      {"SB(1)", 9480, 19320, 375, 375},
      {"SB(52)", 9000, 13800, 375, 375},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* control = fixture.Control(c.name);
    ASSERT_NE(control, nullptr);
    const QRect at = control->geometry();
    if (c.left >= 0) {
      EXPECT_EQ(at.x(), Px(c.left));
    }
    if (c.top >= 0) {
      EXPECT_EQ(at.y(), Px(c.top));
    }
    if (c.width >= 0) {
      EXPECT_EQ(at.width(), Px(c.width));
    }
    if (c.height >= 0) {
      EXPECT_EQ(at.height(), Px(c.height));
    }
  }
  QWidget* map = fixture.Control("picPicture");
  // 1281 × 2746 pixels is 19215 × 41190 twips; that height less the 9015-twip viewport gives the
  // 32175 scroll maximum that MapKeysTest checks.
  EXPECT_EQ(map->size(), QSize(1281, 2746));
  EXPECT_EQ(fixture.Control<QPushButton>("IPA(4)")->text(), "IPA 04");
  EXPECT_EQ(fixture.Control<QPushButton>("SB(52)")->text(), "SB 52");
  EXPECT_EQ(fixture.Control<QLineEdit>("RunText")->text(), "Update Ontime");
  EXPECT_EQ(fixture.form->windowTitle(),
            "PDAM Kalbarona Prov. Kaldera Timur - SCADA AUTOMATION CENTRE");
}

// At client size (w, h) pixels the rule sees an outer size of 15 w + 120 by 15 h + 465 twips.
TEST(LayoutTest, ResizeRuleFollowsTheWindow) {
  test::WindowFixture fixture;
  MainForm& form = fixture.Open();
  struct Case {
    int width, height;            // client, pixels
    int frameLeft, viewW, viewH;  // twips
    int scrollValue;              // -(map top), clamped
    double mapLeft;
  };
  // scrollValue is WTP(3)'s top 15720 less half the viewport height, rounded half to even: 15720 −
  // 4507.5 = 11212.5 gives 11212. mapLeft puts WTP(3)'s left 9240 at the viewport's middle in the
  // same way.
  const Case cases[] = {
      // 17940 x 10035 outer: the design viewport's height.
      {1188, 638, 12535, 7995, 9015, 11212, 7995 * 0.5 - 9240},
      // 22620 x 13965 outer: 9247.5 rounds to the even 9248.
      {1500, 900, 17215, 12675, 12945, 9248, 12675 * 0.5 - 9240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    form.resize(c.width, c.height);
    for (const char* frame : {"Frame1(0)", "Frame1(1)", "Frame1(3)", "Frame1(4)"}) {
      EXPECT_EQ(fixture.Control(frame)->x(), Px(c.frameLeft)) << frame;
    }
    // The scroll bar sits 350 twips left of the panels' edge: 12535 − 350 = 12185 twips, which is
    // 812 px.
    EXPECT_EQ(fixture.Control("VScroll1")->x(), Px(c.frameLeft - 350));
    EXPECT_EQ(form.ViewportWidth(), c.viewW);
    EXPECT_EQ(form.ViewportHeight(), c.viewH);
    EXPECT_EQ(fixture.Control("picWindow")->size(), QSize(Px(c.viewW), Px(c.viewH)));
    EXPECT_EQ(fixture.Control("VScroll1")->height(), Px(c.viewH));
    EXPECT_EQ(fixture.Control("Text1")->height(), Px(c.viewH));
    EXPECT_EQ(fixture.Control<QScrollBar>("VScroll1")->value(), c.scrollValue);
    EXPECT_DOUBLE_EQ(form.MapTop(), -c.scrollValue);
    EXPECT_DOUBLE_EQ(form.MapLeft(), c.mapLeft);
    // RunText and Command1 sit 800 twips above the outer bottom; Command1 is 855 wide, with 350 to
    // spare at the right. In the first case 10035 − 800 = 9235 twips gives 616 px.
    const int outerW = c.width * 15 + 120, outerH = c.height * 15 + 465;
    EXPECT_EQ(fixture.Control("RunText")->width(), Px(outerW - 1300));
    EXPECT_EQ(fixture.Control("RunText")->y(), Px(outerH - 800));
    EXPECT_EQ(fixture.Control("Command1")->y(), Px(outerH - 800));
    EXPECT_EQ(fixture.Control("Command1")->x(), Px(outerW - 855 - 350));
  }

  // A tiny window stops at the minimum size, where every computed size stays positive.
  form.resize(10, 10);
  EXPECT_EQ(form.size(), form.minimumSize());
  EXPECT_GT(form.ViewportWidth(), 0);
  EXPECT_GT(form.ViewportHeight(), 0);
  EXPECT_GT(fixture.Control("picWindow")->width(), 0);
  EXPECT_GT(fixture.Control("picWindow")->height(), 0);
  EXPECT_GT(fixture.Control("RunText")->width(), 0);
  EXPECT_GT(fixture.Control("RunText")->y(), 0);
  const auto* bar = fixture.Control<QScrollBar>("VScroll1");
  // The scroll value stays within 0 and the maximum even at the minimum size.
  EXPECT_GE(bar->value(), 0);
  EXPECT_LE(bar->value(), bar->maximum());

  // So tall that the centred map would want a negative scroll value: held at 0.
  form.resize(900, 2300);
  // By the cases above, the viewport is 1020 twips less than the outer height: 34965 − 1020 =
  // 33945. Half of that, 16972.5, is past WTP(3)'s 15720, so centring would need a negative value.
  ASSERT_EQ(form.height(), 2300);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_DOUBLE_EQ(form.MapTop(), 0);
}

}  // namespace
}  // namespace grd
