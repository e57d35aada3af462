// Paging, glides, page keys, the marquee, the blinking plant cells and the number locale.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>

#include "tests/ui/window_fixture.h"

namespace grd {
namespace {

// Map coordinates in twips of WTP(3), the point that a double click on the free surface centres;
// they match the WTP(3) row of LayoutTest.
constexpr int kWtp3Top = 15720, kWtp3Left = 9240;

// An ASSERT inside a void helper returns only from the helper, so the test goes on after a missing
// button.
void Click(test::WindowFixture& fixture, const char* name) {
  QPushButton* button = fixture.Control<QPushButton>(name);
  ASSERT_NE(button, nullptr) << name;
  QTest::mouseClick(button, Qt::LeftButton);
}

// Steps until GlideStep reports nothing left to do, capped at 1000 steps so that a glide which
// never ends cannot hang the test.
void FinishGlides(MainForm& form) {
  for (int i = 0; i < 1000 && form.GlideStep(); ++i) {
  }
}

TEST(PagingTest, TurnsToTheLastWellsAndBack) {
  test::WindowFixture fixture;
  fixture.Open();
  auto wells = [&] {
    std::string shown;
    for (int i = 1; i <= 5; ++i) {
      shown += fixture.Control<QPushButton>(("SBB(" + std::to_string(i) + ")").c_str())
                   ->text()
                   .toStdString() +
               " ";
    }
    return shown;
  };
  EXPECT_EQ(wells(), "1 2 3 4 5 ");
  // Each Next click moves five wells; ten clicks would run past the end, so the page holds at the
  // last five wells, 48 to 52.
  for (int i = 0; i < 10; ++i) Click(fixture, "SBNext");
  EXPECT_EQ(wells(), "48 49 50 51 52 ");
  // Row fields 31 to 35 show the five wells of the page, so field 35 holds the fifth, well 52.
  EXPECT_EQ(fixture.Control<QLineEdit>("Text5(35)")->text(), "SB place 52");
  EXPECT_EQ(fixture.Control<QLineEdit>("Text6(35)")->text(), "52");
  Click(fixture, "SBNext");
  EXPECT_EQ(wells(), "48 49 50 51 52 ");
  Click(fixture, "SBPrev");
  // Prev steps back a full five from the held page, to 43–47, not to the 46–50 page that the
  // forward clicks passed through.
  EXPECT_EQ(wells(), "43 44 45 46 47 ");
  for (int i = 0; i < 10; ++i) Click(fixture, "SBPrev");
  EXPECT_EQ(wells(), "1 2 3 4 5 ");
  EXPECT_EQ(fixture.Control<QLineEdit>("Text5(31)")->text(), "SB place 1");
}

TEST(GlideTest, BringsTheTargetToTheMiddleAndFocusesIt) {
  test::WindowFixture fixture;
  MainForm& form = fixture.Open();
  struct Case {
    int nextClicks;
    const char* row;
    const char* target;
    int left, top;  // the target on the map
  };
  // Each row button glides the map to its target; nextClicks pages the SB list first, so after ten
  // Next clicks SBB(5) stands for SB 52.
  const Case cases[] = {
      {0, "Command3(0)", "IPA(1)", 4080, 20040}, {0, "Command3(6)", "IPA(7)", 12000, 8280},
      {0, "WTB(2)", "WTP(2)", 15840, 16440},     {0, "SBB(1)", "SB(1)", 9480, 19320},
      {10, "SBB(5)", "SB(52)", 9000, 13800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    for (int i = 0; i < c.nextClicks; ++i) Click(fixture, "SBNext");
    Click(fixture, c.row);
    EXPECT_TRUE(form.Gliding());
    FinishGlides(form);
    // Vertically the target lands exactly on the middle of the viewport; horizontally within 50
    // twips, as the horizontal step is rounded to whole twips (see dx below).
    EXPECT_NEAR(c.top + form.MapTop(), form.ViewportHeight() * 0.5, 1e-6);
    EXPECT_LE(std::abs(c.left + form.MapLeft() - form.ViewportWidth() * 0.5), 50);
    EXPECT_TRUE(fixture.Control(c.target)->hasFocus());
  }

  // A glide started during another runs to its end; the first then goes on with its own steps.
  form.Form_DblClick();
  const double top0 = form.MapTop(), left0 = form.MapLeft();
  // A glide covers its distance in 100 steps: dy is one step of the vertical move towards IPA(1),
  // and dx is one step of the horizontal move rounded to whole twips.
  const double dy = (20040 + top0 - form.ViewportHeight() * 0.5) / 100;
  const double dx = std::nearbyint((4080 + left0 - form.ViewportWidth() * 0.5) / 100);
  Click(fixture, "Command3(0)");
  // Thirty of the outer glide's 100 steps, then all 100 steps of the WTB(5) glide, which leaves 70
  // outer steps.
  for (int i = 0; i < 30; ++i) form.GlideStep();
  Click(fixture, "WTB(5)");
  for (int i = 0; i < 100; ++i) form.GlideStep();
  EXPECT_NEAR(13320 + form.MapTop(), form.ViewportHeight() * 0.5, 1e-6);
  EXPECT_TRUE(fixture.Control("WTP(5)")->hasFocus());
  const double innerTop = form.MapTop(), innerLeft = form.MapLeft();
  FinishGlides(form);
  // The outer glide resumes from wherever the inner one left the map and moves by its own fixed
  // steps; it does not aim afresh at IPA(1).
  EXPECT_NEAR(form.MapTop(), innerTop - 70 * dy, 1e-6);
  EXPECT_DOUBLE_EQ(form.MapLeft(), innerLeft - 70 * dx);
  EXPECT_TRUE(fixture.Control("IPA(1)")->hasFocus());

  // A double click on the free surface shows WT 03 at the middle again.
  QTest::mouseDClick(fixture.form.get(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_DOUBLE_EQ(form.MapTop(), form.ViewportHeight() * 0.5 - kWtp3Top);
  EXPECT_DOUBLE_EQ(form.MapLeft(), form.ViewportWidth() * 0.5 - kWtp3Left);
}

TEST(MapKeysTest, PageDownStopsAtTheBottomAndPageUpAtTheTop) {
  test::WindowFixture fixture;
  MainForm& form = fixture.Open();
  // At 1188 × 638 pixels the viewport is 9015 twips high, and the map is 2746 × 15 = 41190, so the
  // bar's maximum is 41190 − 9015 = 32175.
  form.resize(1188, 638);  // the design viewport: 9015 twips high
  QWidget* map = fixture.Control("picPicture");
  const auto* bar = fixture.Control<QScrollBar>("VScroll1");
  ASSERT_EQ(bar->maximum(), 32175);
  const int start = bar->value();
  // A letter key and Down leave the bar where it was; only the page keys scroll.
  QTest::keyClick(map, Qt::Key_A);
  QTest::keyClick(map, Qt::Key_Down);
  EXPECT_EQ(bar->value(), start);
  QTest::keyClick(map, Qt::Key_PageDown);
  EXPECT_EQ(bar->value(), start + 9015);
  // Seven pages of 9015 exceed 32175 from any start, so the bar stops at its maximum, where the
  // map's bottom edge meets picWindow's.
  for (int i = 0; i < 6; ++i) QTest::keyClick(map, Qt::Key_PageDown);
  EXPECT_EQ(bar->value(), 32175);
  EXPECT_DOUBLE_EQ(form.MapTop(), -32175);
  EXPECT_EQ(map->y() + map->height(), fixture.Control("picWindow")->height());
  for (int i = 0; i < 6; ++i) QTest::keyClick(map, Qt::Key_PageUp);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_DOUBLE_EQ(form.MapTop(), 0);
  EXPECT_EQ(map->y(), 0);

  // A left drag moves the map with the pointer and leaves the scroll bar alone.
  const double left = form.MapLeft();
  QTest::mousePress(map, Qt::LeftButton, {}, QPoint(100, 100));
  QMouseEvent move(QEvent::MouseMove, QPointF(110, 80), map->mapToGlobal(QPointF(110, 80)),
                   Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(map, &move);
  // The pointer moved 10 pixels right and 20 up; at 15 twips a pixel, the map follows by +150 and
  // −300 from the top 0 left by PageUp.
  EXPECT_DOUBLE_EQ(form.MapLeft(), left + 150);
  EXPECT_DOUBLE_EQ(form.MapTop(), -300);
  EXPECT_EQ(bar->value(), 0);
}

// The four fed plants, their status files written at `written`.
void WriteFeeds(test::WindowFixture& fixture, DateTime written, const char* wedombaFlow) {
  std::string wedomba;
  for (int i = 1; i <= 25; ++i) wedomba += "line\r\n";
  wedomba += std::string("Flow (l/s)  :  ") + wedombaFlow + "\r\n";
  fixture.site.WriteFile(R"(E:\dropbox\Wedomba\program\IPA-WDB\data\new.txt)", wedomba, written);
  for (const char* plant : {R"(E:\dropbox\Kemalat\program\IPA-KML\data\new.txt)",
                            R"(E:\dropbox\parangwesi\program\prw-pasir\data\new.txt)",
                            R"(E:\dropbox\banpulo\program\IPA-BPL\data\new.txt)"}) {
    fixture.site.WriteFile(plant, "x\r\n", written);
  }
}

TEST(WindowMarqueeTest, AFullPassWithFourOnTimeFeeds) {
  test::WindowFixture fixture;
  fixture.site.clock().Set(DateTime{2020, 12, 7, 10, 20, 30});
  WriteFeeds(fixture, DateTime{2020, 12, 7, 10, 20, 0}, "100");
  MainForm& form = fixture.Open();
  auto* strip = fixture.Control<QLineEdit>("RunText");
  EXPECT_EQ(strip->text(), "Update Ontime");
  // The strip keeps its opening text until Perdetik_Timer has run once.
  form.RunTx_Timer();  // not started before the first even-second tick
  EXPECT_EQ(strip->text(), "Update Ontime");

  form.Perdetik_Timer();
  // At three characters a step, 156 RunTx_Timer steps cover the 468; the first step shows a
  // 360-wide window of spaces, and after the last the marquee rebuilds with RunPos back at 1.
  ASSERT_EQ(fixture.hub->marquee().RunLen(), 468);
  form.RunTx_Timer();
  EXPECT_EQ(strip->text(), QString(360, ' '));
  for (int step = 2; step <= 155; ++step) form.RunTx_Timer();
  EXPECT_EQ(strip->text(), "ntime ");
  form.RunTx_Timer();  // the 156th step: the last three characters, then a rebuild
  EXPECT_EQ(strip->text(), "me ");
  EXPECT_EQ(fixture.hub->marquee().RunPos(), 1);
  form.RunTx_Timer();
  EXPECT_EQ(strip->text(), QString(360, ' '));
  EXPECT_TRUE(fixture.hub->marquee().RunLine().ends_with(
      "IPA Wedomba : Ontime, IPA Kemalat = Ontime, IPA Parangwesi : Ontime, "
      "IPA Bandar Pulogo = Ontime "));
}

TEST(PlantCellTest, ALateFeedBlinksAndNumbersKeepTheirPoint) {
  test::WindowFixture fixture;
  fixture.site.clock().Set(DateTime{2020, 12, 7, 10, 20, 30});
  WriteFeeds(fixture, DateTime{2020, 12, 7, 10, 15, 0}, "120.7");  // five minutes old: late
  MainForm& form = fixture.Open();
  auto* cell = fixture.Control<QLineEdit>("Text4(0)");
  struct Step {
    int second;
    QColor colour;
  };
  // The late cell alternates every second, orange on even seconds and white on odd ones.
  const Step steps[] = {{30, QColor(0xFF, 0xC0, 0x80)},
                        {31, Qt::white},
                        {32, QColor(0xFF, 0xC0, 0x80)},
                        {33, Qt::white}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.second);
    fixture.site.clock().Set(DateTime{2020, 12, 7, 10, 20, step.second});
    form.Perdetik_Timer();
    EXPECT_EQ(cell->palette().color(QPalette::Base), step.colour);
  }
  EXPECT_EQ(fixture.Control<QLabel>("Label2")->text(), "Monday, 07 December 2020 - 10:20:33 ");
  EXPECT_EQ(cell->text(), " 120.7");

  // The desktop's locale is German, numbers stay on ".".
  const char* time = std::setlocale(LC_TIME, nullptr);
  // The check needs de_DE installed; without it the test fails instead of passing with nothing
  // checked.
  if (std::string(time).starts_with("de_DE")) {
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  } else {
    ADD_FAILURE() << "the decimal-comma locale de_DE.UTF-8 is not installed: " << time;
  }
  char printed[16];
  // snprintf follows LC_NUMERIC, so "2.5" shows the numeric locale is still C beside the German
  // time locale.
  std::snprintf(printed, sizeof printed, "%.1f", 2.5);
  EXPECT_STREQ(printed, "2.5");
  // 120.7 + three plants without a feed at 50.5; the fed plants without a flow count 0.
  EXPECT_EQ(fixture.Control<QLineEdit>("Text4(20)")->text(), "272.2");
  EXPECT_TRUE(fixture.Control<QLineEdit>("Text4(25)")->text().contains('.'));
  EXPECT_EQ(fixture.Control<QLineEdit>("Text6(20)")->text(), "700");
}

TEST(PlantPageTest, OpensTheBrowserOrSaysThereIsNoPage) {
  test::WindowFixture fixture;
  MainForm& form = fixture.Open();
  // Plants 4 and 7 have no page: each click shows the same message and launches nothing.
  form.IPA_Click(4);
  form.IPA_Click(7);
  EXPECT_TRUE(fixture.launcher.calls().empty());
  EXPECT_EQ(fixture.messages, (std::vector<std::string>{"GRD-HUB: Data Not Available Yet !!",
                                                        "GRD-HUB: Data Not Available Yet !!"}));
  fixture.messages.clear();
  Click(fixture, "IPA(6)");
  ASSERT_EQ(fixture.launcher.calls().size(), 1u);
  const std::vector<std::string> argv = fixture.launcher.calls()[0].argv;
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0], "firefox");
  EXPECT_TRUE(argv[1].starts_with("file:///")) << argv[1];
  EXPECT_TRUE(argv[1].ends_with("/banpulo/program/IPA-BPL/index.html")) << argv[1];
  EXPECT_TRUE(fixture.messages.empty());

  // With every launch failing, one click tries firefox and then xdg-open, adding two calls to the
  // earlier one, and a single message names both.
  fixture.launcher.FailWith("not found");
  form.IPA_Click(1);
  EXPECT_EQ(fixture.launcher.calls().size(), 3u);  // firefox, then xdg-open
  ASSERT_EQ(fixture.messages.size(), 1u);
  EXPECT_NE(fixture.messages[0].find("firefox"), std::string::npos);
  EXPECT_NE(fixture.messages[0].find("xdg-open"), std::string::npos);
}

}  // namespace
}  // namespace grd
