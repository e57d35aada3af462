// The log box keeps up with the activity log, which the minute cycle fills from its worker.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <atomic>
#include <string>
#include <thread>

#include "tests/ui/window_fixture.h"

namespace grd {
namespace {

// The log's text as the box shows it: a CR LF is one line break.
QString AsShown(const ActivityLog& log) {
  return QString::fromStdString(log.Text()).replace("\r\n", "\n");
}

TEST(LogBoxTest, ABurstOfLinesFromTheWorkerIsAHandfulOfRefreshes) {
  test::WindowFixture fixture;
  MainForm& form = fixture.Open();
  auto* box = fixture.Control<QPlainTextEdit>("Text1");
  ActivityLog& log = fixture.hub->log();
  const int before = form.LogRefreshes();

  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 5000; ++i) {
      log.Append("HWM logger " + std::to_string(i) + ": 288 rows harvested");
    }
    done = true;
  });
  while (!done) QCoreApplication::processEvents();  // the window stays live meanwhile
  worker.join();
  const QString expected = AsShown(log);
  EXPECT_TRUE(QTest::qWaitFor([&] { return box->toPlainText() == expected; }));
  QTest::qWait(2 * MainForm::kLogPauseMs);  // settled: nothing more is on its way

  EXPECT_EQ(box->toPlainText().toStdString(), expected.toStdString());
  EXPECT_GE(form.LogRefreshes() - before, 1);
  EXPECT_LE(form.LogRefreshes() - before, 5);
  EXPECT_TRUE(box->isReadOnly());
  EXPECT_EQ(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum());
}

// Rounds of lines of every length from 0 to 12 move the log's cut through every place in the
// lines before them, between CR and LF too; the box appends and cuts alike. Only a cut inside a
// character (in the lines with "é") makes it take the whole text.
TEST(LogBoxTest, AppendsTheNewLinesAndCutsTheTopWhereTheLogDoes) {
  test::WindowFixture fixture;
  MainForm& form = fixture.Open();
  auto* box = fixture.Control<QPlainTextEdit>("Text1");
  ActivityLog& log = fixture.hub->log();
  for (int i = 0; i < 800; ++i) {
    log.Append("line " + std::to_string(i) + (i % 4 == 3 ? " éééé" : " up to the cap"));
  }
  form.RefreshLog();
  ASSERT_EQ(box->toPlainText().toStdString(), AsShown(log).toStdString());

  const int fullSets = form.LogFullSets();
  int splitLineBreaks = 0, splitCharacters = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i <= round % 5; ++i) {
      const int length = (round * 7 + i * 3) % 13;
      log.Append(std::string(length, 'x'));
    }
    form.RefreshLog();
    ASSERT_EQ(box->toPlainText().toStdString(), AsShown(log).toStdString());
    const std::string text = log.Text();
    if (text.front() == '\n') ++splitLineBreaks;
    if ((static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) ++splitCharacters;
  }
  EXPECT_GT(splitLineBreaks, 0);
  EXPECT_GT(splitCharacters, 0);
  EXPECT_EQ(form.LogFullSets() - fullSets, splitCharacters);
  EXPECT_EQ(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum());

  // Scrolled up, the operator keeps reading the same line while the top is cut.
  for (int i = 0; i < 800; ++i) log.Append("earlier line " + std::to_string(i));
  form.RefreshLog();
  QScrollBar* bar = box->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  const QString read = box->cursorForPosition(QPoint(4, 4)).block().text();
  ASSERT_TRUE(read.startsWith("earlier line")) << read.toStdString();
  for (int i = 0; i < 20; ++i) log.Append("later line " + std::to_string(i));
  form.RefreshLog();
  EXPECT_EQ(box->toPlainText().toStdString(), AsShown(log).toStdString());
  EXPECT_EQ(box->cursorForPosition(QPoint(4, 4)).block().text(), read);
}

}  // namespace
}  // namespace grd
