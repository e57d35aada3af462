#include "loggers/export_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "platform/text_lines.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {
namespace fs = std::filesystem;

// "07/12/2020;hh:mm:ss;<n>;<n>;" for a second of the day.
std::string LineAt(int second, int value) {
  char line[64];
  std::snprintf(line, sizeof line, "07/12/2020;%02d:%02d:%02d;%d;%d;", second / 3600 % 24,
                second / 60 % 60, second % 60, value, value % 7);
  return line;
}

// Lines every `step` seconds (wrapping at midnight, as a day's export does) ending at `last`.
std::string LinesUpTo(int last, int count, int step) {
  std::string text;
  for (int i = count - 1; i >= 0; --i) {
    text += LineAt(((last - i * step) % 86400 + 86400) % 86400, i) + "\r\n";
  }
  return text;
}

constexpr int At(int hour, int minute, int second = 0) {
  return hour * 3600 + minute * 60 + second;
}

// One export file; a long-lived ExportLines and a fresh choice asked side by side.
class ExportLinesTest : public ::testing::Test {
 protected:
  ExportLinesTest() {
    // The files carry the modification times written here; their change times count as settled.
    TrustChangeTimesForTesting(true);
  }

  // Replaces the file in place (same inode), with a new modification time unless keepTime.
  void Write(const std::string& text, bool keepTime = false) {
    test::WriteFile(file_, text);
    Stamp(keepTime);
  }
  void Append(const std::string& text) {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    Stamp(false);
  }
  void Truncate(off_t size) {
    ASSERT_EQ(::truncate(file_.c_str(), size), 0);
    Stamp(false);
  }
  // Another file of that name (another inode), with the same modification time.
  void Replace(const std::string& text) {
    const fs::path next = dir_ / "next.csv";
    test::WriteFile(next, text);
    fs::rename(next, file_);
    Stamp(true);
  }
  // Modification times an hour apart, long past: the times vouch for the content.
  void Stamp(bool keepTime) {
    if (!keepTime) ++version_;
    const timespec when{1600000000 + version_ * 3600, 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);
  }

  ExportChoice Ask(ExportLines& lines, int now, bool takeLastLine) {
    struct stat info;
    if (::lstat(file_.c_str(), &info) == 0) {
      if (auto last = lines.LastLineChosen(file_, IdentityOfStatus(info), now, takeLastLine)) {
        return {ExportChoice::Outcome::kLine, *last};
      }
    }
    const int fd = ::open(file_.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::fstat(fd, &info), 0);
    ExportChoice choice = lines.Choose(file_, fd, IdentityOfStatus(info), now, takeLastLine);
    ::close(fd);
    return choice;
  }
  ExportChoice Fresh(int now, bool takeLastLine) {
    const int fd = ::open(file_.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    struct stat info;
    EXPECT_EQ(::fstat(fd, &info), 0);
    ExportChoice choice = ChooseExportLine(fd, IdentityOfStatus(info), now, takeLastLine);
    ::close(fd);
    return choice;
  }
  // Both passes of a minute, as the harvest asks them: the long-lived answer is the fresh one.
  // The fresh answer without takeLastLine.
  std::string ExpectSame(int now, const std::string& what) {
    std::string chosen;
    for (bool takeLastLine : {false, true}) {
      const ExportChoice fresh = Fresh(now, takeLastLine);
      const ExportChoice kept = Ask(kept_, now, takeLastLine);
      EXPECT_EQ(kept.outcome, fresh.outcome) << what << " at " << now << " " << takeLastLine;
      EXPECT_EQ(kept.line, fresh.line) << what << " at " << now << " " << takeLastLine;
      if (!takeLastLine) chosen = fresh.line;
    }
    return chosen;
  }

  test::TempDir dir_;
  std::string file_ = (dir_ / "L01.csv").string();
  int version_ = 0;
  ExportLines kept_;
};

// A stalled export's choice moves with the clock: the last line while it is in the wide
// window, then the line of the same time a day before, then (where the last day has a gap) a
// line further back. Every half minute for a day and an hour, edges of both windows included.
TEST_F(ExportLinesTest, AStallChoosesAsAFreshReadAcrossTheWindowsEdges) {
  // Two days of lines every five minutes up to 10:00, then none between 10:00 and 11:00 of the
  // day before (a gap the search back has to cross).
  std::string text = LinesUpTo(At(10, 0) - 86400 - 3600, 12 * 24, 300);
  text += LinesUpTo(At(10, 0), 23 * 12 + 1, 300);
  Write(text);
  std::map<std::string, int> seen;
  for (int now = At(9, 58); now < At(9, 58) + 86400 + 3600; now += 30) {
    ++seen[ExpectSame(now % 86400, "stalled")];
  }
  EXPECT_GT(seen.size(), 250u) << "the choice moved with the clock";
  EXPECT_GT(seen[LineAt(At(10, 0), 0)], 60) << "the last line, then again where nothing is recent";
  EXPECT_GT(kept_.LinesKept(), 12u) << "a stalled export's lines are remembered";
}

// A line past the cap ends the search back, in a fresh read and in a remembered one alike.
TEST_F(ExportLinesTest, ALineLongerThanTheCapEndsTheSearchBackAsInAFreshRead) {
  const std::string before = LinesUpTo(At(23, 0), 100, 300);  // 14:45 to 23:00
  Write(before + std::string(kLineCap + 1, '7') + "\r\n" + LinesUpTo(At(10, 0), 100, 300));
  std::map<std::string, int> seen;
  for (int now = At(2, 0); now < At(23, 0); now += 150) ++seen[ExpectSame(now, "stalled")];
  EXPECT_GT(seen.size(), 40u);
  for (const auto& [line, times] : seen) {
    EXPECT_EQ(before.find(line), std::string::npos) << line << ": nothing before the long line";
  }
}

// Past the lines one export may keep, a choice reads further back each time, as a fresh read does.
TEST_F(ExportLinesTest, AChoiceBeyondTheLinesKeptIsReadBackEachTime) {
  std::string text = LineAt(At(12, 0), 1) + "\r\n";
  for (int i = 0; i < 20000; ++i) text += LineAt(At(3, 0), i) + "\r\n";
  Write(text);
  for (int now = At(11, 50); now < At(12, 20); now += 60) ExpectSame(now, "far back");
  EXPECT_EQ(Fresh(At(12, 5), false).line, LineAt(At(12, 0), 1));
  EXPECT_GT(kept_.LinesKept(), 1000u);
  EXPECT_LT(kept_.LinesKept(), 20000u);
}

// Changes under a remembered choice: each is seen as a fresh read sees it.
TEST_F(ExportLinesTest, ChangesAfterARememberedStallAreReadAgain) {
  const std::string stalled = LinesUpTo(At(10, 0), 24 * 12 + 6, 300);  // a day and a half
  const int later = At(14, 2);  // the last line 4 h old: the line of 14:00 a day before
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string expected;  // the choice without takeLastLine at `later`
  };
  const std::string newer = LineAt(At(14, 1), 99);
  const Case cases[] = {
      {"unchanged", [] {}, LineAt(At(14, 0), 240)},
      {"grown by a current line", [&] { Append(newer + "\r\n"); }, newer},
      {"grown by a line without its ending", [&] { Append(newer); }, newer},
      {"grown by an old line", [&] { Append(LineAt(At(10, 5), 77) + "\r\n"); },
       LineAt(At(14, 0), 240)},
      {"cut before the day before's 13:00",
       [&] { Truncate(static_cast<off_t>(stalled.find(LineAt(At(13, 0), 252)))); },
       LineAt(At(12, 55), 253)},
      {"cut in the middle of a line", [&] { Truncate(static_cast<off_t>(stalled.size()) - 3); },
       LineAt(At(14, 0), 240)},
      {"the same size, another time of day in place, modification time put back",
       [&] {
         std::string text = stalled;
         const std::string old = LineAt(At(14, 0), 240);
         std::string moved = old;
         moved.replace(11, 8, "13:00:00");
         text.replace(text.find(old), old.size(), moved);
         Write(text, true);
       },
       LineAt(At(13, 55), 241)},
      {"replaced by another file of the same size and time",
       [&] {
         std::string text = stalled;
         text.replace(text.find(LineAt(At(14, 0), 240)) + 20, 3, "999");
         Replace(text);
       },
       "07/12/2020;14:00:00;999;2;"},
      {"emptied", [&] { Truncate(0); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(stalled);
    ExpectSame(later - 60, "before");
    c.change();
    EXPECT_EQ(ExpectSame(later, c.what), c.expected);
    ExpectSame(later + 60, c.what);
  }
}

// Growth, cuts, replacements, odd lines and clock jumps at random, the long-lived choice checked
// against a fresh one after each.
TEST_F(ExportLinesTest, RandomChangesAndClocksChooseAsAFreshRead) {
  std::mt19937 random(20201207);
  const auto pick = [&](int below) {
    return std::uniform_int_distribution<int>(0, below - 1)(random);
  };
  // Lines a minute apart, with the odd heading, damaged time, empty line, lone CR ending, LF
  // inside, hh:mm time or very long line.
  int next = 0;
  const auto lines = [&](int count, int from) {
    std::string text;
    for (int i = 0; i < count; ++i, from = (from + 60) % 86400) {
      switch (pick(40)) {
        case 0:
          text += "Date;Time;Press;Flow;\r\n";
          break;
        case 1:
          text += "07/12/2020;xx;1;1;\r\n";
          break;
        case 2:
          text += "\r\n";
          break;
        case 3:
          text += LineAt(from, ++next) + "\r";
          break;
        case 4:
          text += LineAt(from, ++next) + "\n;\r\n";
          break;
        case 5:
          text += LineAt(from, ++next).erase(16, 3) + "\r\n";
          break;
        case 6:  // rare: longer than a short length field holds
          if (pick(20) == 0) {
            text += LineAt(from, ++next) + std::string(40000 + pick(100), '5') + ";\r\n";
            break;
          }
          [[fallthrough]];
        default:
          text += LineAt(from, ++next) + "\r\n";
      }
    }
    return text;
  };
  for (int round = 0; round < 8; ++round) {
    int now = pick(86400);
    std::string text = lines(pick(2500), (now - pick(3 * 86400) % 86400 + 86400) % 86400);
    Write(text);
    for (int step = 0; step < 120; ++step) {
      std::string what;
      const int choice = pick(100);
      if (choice < 55) {
        now = (now + 60) % 86400;
        what = "a minute later";
      } else if (choice < 62) {
        now = pick(86400);
        what = "the clock moved";
      } else if (choice < 72) {
        const std::string grown = lines(1 + pick(3), (now - pick(120) + 86400) % 86400);
        Append(grown);
        text += grown;
        what = "grown";
      } else if (choice < 76) {
        const std::string grown = lines(1 + pick(3), pick(86400));
        Append(grown);
        text += grown;
        what = "grown by old lines";
      } else if (choice < 80) {
        const std::string part = LineAt(now, ++next).substr(0, 1 + pick(20));
        Append(part);
        text += part;
        what = "grown by part of a line";
      } else if (choice < 83) {
        Append("\n");
        text += "\n";
        what = "grown by a line feed";
      } else if (choice < 88) {
        text.resize(text.empty() ? 0 : pick(static_cast<int>(text.size())));
        Truncate(static_cast<off_t>(text.size()));
        what = "cut";
      } else if (choice < 94 && !text.empty()) {
        // A time of day rewritten in place: the same size, the modification time put back.
        const size_t at = static_cast<size_t>(pick(static_cast<int>(text.size())));
        const size_t colon = text.find(':', at);
        if (colon != std::string::npos && colon > 0)
          text[colon - 1] = static_cast<char>('0' + pick(10));
        if (pick(2) == 0) {
          Write(text, true);
          what = "rewritten in place, time put back";
        } else {
          Replace(text);
          what = "replaced by a file of the same size";
        }
      } else {
        text = lines(pick(2500), pick(86400));
        Write(text);
        what = "written anew";
      }
      ExpectSame(now, what);
      if (HasFailure()) return;
    }
  }
}

// A current export that grows a line a minute keeps its last line or two; an unchanged one whose
// choice is its last line is answered without opening it.
TEST_F(ExportLinesTest, ACurrentExportKeepsLittle) {
  Write(LinesUpTo(At(9, 0), 3000, 60));
  for (int now = At(9, 0) + 20; now < At(11, 0); now += 60) {
    Append(LineAt(now - 20, now) + "\r\n");
    ExpectSame(now, "grown");
    EXPECT_LE(kept_.LinesKept(), 2u);
  }
  struct stat info;
  ASSERT_EQ(::lstat(file_.c_str(), &info), 0);
  EXPECT_EQ(kept_.LastLineChosen(file_, IdentityOfStatus(info), At(11, 0), false),
            LineAt(At(10, 59), At(10, 59) + 20));
  EXPECT_EQ(kept_.LastLineChosen(file_, IdentityOfStatus(info), At(11, 40), false), std::nullopt)
      << "the last line is no longer in the wide window: another line is chosen";
}

}  // namespace
}  // namespace grd
