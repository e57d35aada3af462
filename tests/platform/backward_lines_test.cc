#include "platform/backward_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text_lines.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

std::vector<std::string> ReadBackwards(BackwardLineReader reader) {
  std::vector<std::string> lines;
  std::string line;
  while (reader.Previous(line)) lines.push_back(line);
  std::reverse(lines.begin(), lines.end());
  return lines;
}

// Every text of up to seven characters of "a", CR, LF and ";" splits into the same lines both
// ways, whatever the chunks cut through (a CR LF pair split between two chunks included).
TEST(BackwardLineReaderTest, GivesTheLinesOfTheForwardReaderInReverse) {
  const std::string alphabet = "a\r\n;";
  std::vector<std::string> texts = {""};
  for (size_t length = 1, begin = 0; length <= 7; ++length) {
    const size_t end = texts.size();
    for (size_t i = begin; i < end; ++i) {
      for (char c : alphabet) texts.push_back(texts[i] + c);
    }
    begin = end;
  }
  for (const std::string& text : texts) {
    const std::vector<std::string> expected = SplitLines(text);
    for (size_t chunk : {2u, 3u, 4096u}) {
      ASSERT_EQ(ReadBackwards(BackwardLineReader(text, chunk)), expected)
          << "text of " << text.size() << " characters, chunk " << chunk;
    }
  }
}

// Where each line starts, and the lines before any line's start of a file left open: the lines
// before it, the descriptor still the caller's.
TEST(BackwardLineReaderTest, ReadsTheLinesBeforeALineStartOfAnOpenFile) {
  test::TempDir dir;
  const std::string alphabet = "a\r\n";
  std::vector<std::string> texts = {""};
  for (size_t length = 1, begin = 0; length <= 5; ++length) {
    const size_t end = texts.size();
    for (size_t i = begin; i < end; ++i) {
      for (char c : alphabet) texts.push_back(texts[i] + c);
    }
    begin = end;
  }
  for (const std::string& text : texts) {
    test::WriteFile(dir / "lines.txt", text);
    const int fd = ::open((dir / "lines.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::vector<std::string> all = SplitLines(text);
    std::vector<off_t> starts;
    BackwardLineReader whole(fd, static_cast<off_t>(text.size()));
    for (std::string line; whole.Previous(line);) starts.insert(starts.begin(), whole.lineStart());
    ASSERT_EQ(starts.size(), all.size()) << text.size();
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(text.compare(static_cast<size_t>(starts[i]), all[i].size(), all[i]), 0);
      const std::vector<std::string> before(all.begin(), all.begin() + static_cast<long>(i));
      EXPECT_EQ(ReadBackwards(BackwardLineReader(fd, starts[i])), before) << "line " << i;
    }
    EXPECT_EQ(::close(fd), 0) << "the descriptor stays open";
  }
}

TEST(BackwardLineReaderTest, ReadsTheEndOfALargeFile) {
  test::TempDir dir;
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "07/12/2020;10:" + std::to_string(i % 60) + ";1;2;\r\n";
  text += "last line";
  test::WriteFile(dir / "big.csv", text);
  BackwardLineReader reader = BackwardLineReader::OpenFile(dir / "big.csv");
  ASSERT_FALSE(reader.failed());
  std::string line;
  ASSERT_TRUE(reader.Previous(line));
  EXPECT_EQ(line, "last line");
  ASSERT_TRUE(reader.Previous(line));
  EXPECT_EQ(line, "07/12/2020;10:19;1;2;");  // 49999 % 60
  EXPECT_EQ(ReadBackwards(BackwardLineReader::OpenFile(dir / "big.csv")), SplitLines(text));
}

// A line past the cap stops the reading back: the lines after it are read, it is not, and a long
// line costs a bounded search.
TEST(BackwardLineReaderTest, ALineLongerThanTheCapIsNotRead) {
  const std::string longLine(kLineCap + 10, 'x');
  for (size_t chunk : {size_t{2}, BackwardLineReader::kFirstChunk}) {
    SCOPED_TRACE(chunk);
    BackwardLineReader reader("first\r\n" + longLine + "\r\nlast\r\n", chunk);
    std::string line;
    ASSERT_TRUE(reader.Previous(line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(reader.Previous(line));
    EXPECT_TRUE(reader.lineTooLong());
    EXPECT_TRUE(reader.failed());
  }
  BackwardLineReader atTheCap("first\r\n" + std::string(kLineCap, 'x'));
  std::string line;
  ASSERT_TRUE(atTheCap.Previous(line));
  EXPECT_EQ(line.size(), kLineCap);
  ASSERT_TRUE(atTheCap.Previous(line));
  EXPECT_EQ(line, "first");
  EXPECT_FALSE(atTheCap.lineTooLong());
}

TEST(BackwardLineReaderTest, FailsOnAMissingFileAndAFolder) {
  test::TempDir dir;
  std::string line;
  BackwardLineReader missing = BackwardLineReader::OpenFile(dir / "none.csv");
  EXPECT_TRUE(missing.failed());
  EXPECT_FALSE(missing.Previous(line));
  BackwardLineReader folder = BackwardLineReader::OpenFile(dir.path());
  EXPECT_TRUE(folder.failed());
  EXPECT_FALSE(folder.Previous(line));
}

}  // namespace
}  // namespace grd
