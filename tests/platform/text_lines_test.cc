#include "platform/text_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace grd {
namespace {

using Lines = std::vector<std::string>;

TEST(TextLinesTest, EndsLinesAtCrLfAndLoneCrOnly) {
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"A\r\nB\r\nC\r\n", {"A", "B", "C"}},
      {"A\r\nB", {"A", "B"}},
      {"A\rB\r", {"A", "B"}},
      {"A\nB\r\nC", {"A\nB", "C"}},
      {"\n", {"\n"}},
      {"\r\n", {""}},
      {"A\r\r\nB", {"A", "", "B"}},
      {"A\n\r\n\r\n", {"A\n", ""}},
      {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitLines(c.bytes), c.lines) << testing::PrintToString(c.bytes);
}

TEST(TextLinesTest, StreamsAFileAcrossItsReadChunks) {
  test::TempDir dir;
  // CR as the last byte of the first read chunk, its LF the first byte of the next.
  std::string first(16 * 1024 - 1, 'x');
  std::string second(40000, 'y');
  test::WriteFile(dir / "big.txt", first + "\r\n" + second + "\n\r" + "z");
  LineReader reader = LineReader::OpenFile(dir / "big.txt");
  Lines lines;
  for (std::string line; reader.Next(line);) lines.push_back(line);
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(lines, (Lines{first, second + "\n", "z"}));
}

TEST(TextLinesTest, CounterRuleOfTheReaders) {
  test::TempDir dir;
  test::WriteFile(dir / "abc.txt", "A\r\nB\r\nC\r\n");
  struct Case {
    int line;
    const char* kept;
  } cases[] = {{1, "A"}, {2, "B"}, {3, "C"}, {5, "C"}, {0, ""}, {-1, "C"}, {-32768, "C"}};
  for (const auto& c : cases) {
    LineReader reader = LineReader::OpenFile(dir / "abc.txt");
    EXPECT_EQ(ReadLineByCounter(reader, c.line), c.kept) << c.line;
    EXPECT_FALSE(reader.failed());
  }
  LineReader empty{std::string()};
  EXPECT_EQ(ReadLineByCounter(empty, 3), "");
  // The reader goes on from where the counter stopped.
  LineReader bytes{std::string("A\r\nB\r\nC")};
  EXPECT_EQ(ReadLineByCounter(bytes, 1), "A");
  EXPECT_EQ(ReadLineByCounter(bytes, 1), "B");
}

// The in-memory counter picks the same line as the reader, whatever the endings and the count.
TEST(TextLinesTest, CounterInMemoryPicksTheReadersLine) {
  const std::string texts[] = {
      "",     "A\r\nB\r\nC\r\n", "A\r\nB",      "A\rB\r",    "A\nB\r\nC", "\n",
      "\r\n", "A\r\r\nB",        "A\n\r\n\r\n", "A\r\n\r\n", "\r\rA"};
  for (const std::string& text : texts) {
    for (int line : {1, 2, 3, 4, 0, -1}) {
      LineReader reader{text};
      EXPECT_EQ(LineByCounter(text, line), ReadLineByCounter(reader, line))
          << testing::PrintToString(text) << " line " << line;
    }
  }
}

// Only normal files are read: a device or a pipe fails at the open, it never holds the reader.
TEST(TextLinesTest, OnlyNormalFilesAreRead) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  for (const std::filesystem::path& path : {std::filesystem::path("/dev/urandom"), dir / "pipe"}) {
    LineReader reader = LineReader::OpenFile(path);
    EXPECT_TRUE(reader.failed()) << path;
    EXPECT_EQ(ReadLineByCounter(reader, 3), "");
  }
}

// A line past the cap is cut there; a reader with a budget reads no more of the file than that.
TEST(TextLinesTest, LongLinesAreCutAndTheBudgetHolds) {
  test::TempDir dir;
  const std::string longLine(3 * kLineCap, 'x');
  test::WriteFile(dir / "long.txt", "A\r\n" + longLine + "\r\nB\r\n");
  LineReader reader = LineReader::OpenFile(dir / "long.txt");
  std::string line;
  ASSERT_TRUE(reader.Next(line));
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, std::string(kLineCap, 'x'));
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, "B");

  LineReader budgeted = LineReader::OpenFile(dir / "long.txt", 10);
  EXPECT_EQ(ReadLineByCounter(budgeted, 3), "xxxxxxx");  // 10 bytes: "A", CR LF and seven x
  EXPECT_FALSE(budgeted.failed());
}

TEST(TextLinesTest, AMissingFileFails) {
  test::TempDir dir;
  LineReader reader = LineReader::OpenFile(dir / "none.txt");
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(ReadLineByCounter(reader, 1), "");
  // A folder opens but cannot be read.
  LineReader folder = LineReader::OpenFile(dir.path());
  EXPECT_EQ(ReadLineByCounter(folder, 1), "");
  EXPECT_TRUE(folder.failed());
}

}  // namespace
}  // namespace grd
