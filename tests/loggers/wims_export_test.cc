#include "loggers/wims_export.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/text_lines.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

constexpr char kExport[] = R"(c:\radwin\data\wims\L01.csv)";

TEST(CutWimsFieldTest, CutsByTheFirstThreeSeparators) {
  struct Case {
    std::string line;
    int field;
    std::string expected;
  } cases[] = {
      {"07/12/2020;10:18:00;12.5;3.4;", 0, "07/12/2020"},
      {"07/12/2020;10:18:00;12.5;3.4;", 1, "10:18:00"},
      {"07/12/2020;10:18:00;12.5;3.4;", 2, "12.5"},
      {"07/12/2020;10:18:00;12.5;3.4;", 3, "3.4"},  // the closing ";" is the last character
      {"07/12/2020;10:18:00;12.5;3.4", 3, "3."},    // without it, the flow loses a digit
      {"a;b;c;d;e;", 3, "d;e"},                     // the rest of the line
      {"a;b;c;", 3, ""},
      {"a;b;c;d", 3, ""},
      {"a;b;c", 3, ""},  // too few separators
      {"a;b;c", 2, ""},
      {"a;b", 1, ""},
      {"a;b", 0, "a"},
      {"abc", 0, ""},
      {";;;", 0, ""},
      {"a;b;c;d;", -1, ""},  // outside 0..3
      {"a;b;c;d;", 4, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutWimsField(c.line, c.field), c.expected) << c.line << " field " << c.field;
  }
}

// The clock reads 2020-12-07 10:20:30 unless a case sets another time of day.
TEST(ReadWimsLineTest, ChoosesTheLineOfEachPass) {
  struct Case {
    const char* what;
    std::string text;
    std::string whenOff, whenOn;
    DateTime now = DateTime{2020, 12, 7, 10, 20, 30};
  } cases[] = {
      {"last line 10 min old", "07/12/2020;10:05:30;1;1;\r\n07/12/2020;10:10:30;2;2;\r\n",
       "07/12/2020;10:10:30;2;2;", "07/12/2020;10:10:30;2;2;"},
      {"last line 2 min ahead, previous 5 min old",
       "07/12/2020;10:15:30;1;1;\r\n07/12/2020;10:22:30;2;2;\r\n", "07/12/2020;10:15:30;1;1;",
       "07/12/2020;10:22:30;2;2;"},
      {"last line 45 min old, no recent line",
       "07/12/2020;09:30:30;1;1;\r\n07/12/2020;09:35:30;2;2;", "07/12/2020;09:35:30;2;2;",
       "07/12/2020;09:35:30;2;2;"},
      {"last line 20 min old after a recent one: the wide window",
       "07/12/2020;10:18:00;1;1;\r\n07/12/2020;10:00:30;2;2;\r\n", "07/12/2020;10:00:30;2;2;",
       "07/12/2020;10:00:30;2;2;"},
      {"the last of several recent lines",
       "07/12/2020;10:10:00;1;1;\r\n07/12/2020;10:12:00;2;2;\r\n07/12/2020;09:00:00;3;3;\r\n",
       "07/12/2020;10:12:00;2;2;", "07/12/2020;09:00:00;3;3;"},
      {"strict bounds: exactly 15 min old and exactly 30 s ahead are out",
       "07/12/2020;10:05:31;1;1;\r\n07/12/2020;10:05:30;2;2;\r\n07/12/2020;10:21:00;3;3;\r\n",
       "07/12/2020;10:05:31;1;1;", "07/12/2020;10:21:00;3;3;"},
      {"hh:mm times", "07/12/2020;10:18;1;1;\r\n07/12/2020;11:00;2;2;\r\n", "07/12/2020;10:18;1;1;",
       "07/12/2020;11:00;2;2;"},
      {"a heading and a damaged last line are in no window",
       "Date;Time;Press;Flow;\r\n07/12/2020;10:18:00;1;1;\r\n07/12/2020;xx;2;2;\r\n",
       "07/12/2020;10:18:00;1;1;", "07/12/2020;xx;2;2;"},
      {"only a heading", "Date;Time;Press;Flow;\r\n", "Date;Time;Press;Flow;",
       "Date;Time;Press;Flow;"},
      {"no wrap at midnight: 23:59 is not recent at 00:05",
       "07/12/2020;00:02:00;1;1;\r\n06/12/2020;23:59:00;2;2;\r\n", "07/12/2020;00:02:00;1;1;",
       "06/12/2020;23:59:00;2;2;", DateTime{2020, 12, 7, 0, 5, 0}},
      {"lone CR endings", "07/12/2020;10:18:00;1;1;\r07/12/2020;08:00:00;2;2;\r",
       "07/12/2020;10:18:00;1;1;", "07/12/2020;08:00:00;2;2;"},
  };
  for (const Case& c : cases) {
    test::SiteFixture fixture;
    fixture.clock().Set(c.now);
    fixture.WriteFile(kExport, c.text);
    for (bool takeLastLine : {false, true}) {
      const WimsLine chosen = ReadWimsLine(fixture.site(), "L01", takeLastLine);
      EXPECT_EQ(chosen.state, ExportState::kLine) << c.what;
      EXPECT_EQ(chosen.line, takeLastLine ? c.whenOn : c.whenOff)
          << c.what << (takeLastLine ? " (on)" : " (off)");
    }
  }
}

TEST(ReadWimsLineTest, MissingAndEmptyExportsGiveNoLine) {
  test::SiteFixture fixture;
  EXPECT_EQ(ReadWimsLine(fixture.site(), "L01", false).state, ExportState::kMissing);
  EXPECT_EQ(ReadWimsField(fixture.site(), "L01", 0, false), "");
  fixture.WriteFile(kExport, "");
  EXPECT_EQ(ReadWimsLine(fixture.site(), "L01", false).state, ExportState::kNoLine);
  EXPECT_EQ(ReadWimsLine(fixture.site(), "L01", true).state, ExportState::kNoLine);
}

// Within the passes of a harvest, the pass that takes the last line finds it from the pass
// before while the export is the same file of the same size and times; an export rewritten (even
// with its time put back), grown, replaced or turned into a link is read anew.
TEST(ReadWimsLineTest, TheLastPassTakesTheLastLineOfAnUnchangedExportFromTheFirst) {
  test::SiteFixture fixture;
  const DateTime modified{2020, 12, 7, 10, 17, 0};
  const auto harvest = [&](bool takeLastLine) {
    const PathResolver::Pass pass = fixture.site().paths().BeginPass();
    return ReadWimsLine(fixture.site(), "L01", takeLastLine, {}, &pass).line;
  };
  fixture.WriteFile(kExport, "07/12/2020;10:16:00;1;1;\r\n07/12/2020;10:17:00;2;2;\r\n", modified);
  EXPECT_EQ(harvest(false), "07/12/2020;10:17:00;2;2;");
  EXPECT_EQ(harvest(true), "07/12/2020;10:17:00;2;2;");

  // The same size and modification time, other bytes: the change time moved.
  fixture.WriteFile(kExport, "07/12/2020;10:16:00;1;1;\r\n07/12/2020;10:17:00;3;3;\r\n", modified);
  EXPECT_EQ(harvest(true), "07/12/2020;10:17:00;3;3;");
  EXPECT_EQ(harvest(false), "07/12/2020;10:17:00;3;3;");
  EXPECT_EQ(harvest(true), "07/12/2020;10:17:00;3;3;");

  const std::string grown =
      "07/12/2020;10:16:00;1;1;\r\n07/12/2020;10:17:00;3;3;\r\n07/12/2020;10:18:00;4;4;\r\n";
  fixture.WriteFile(kExport, grown, modified);
  EXPECT_EQ(harvest(true), "07/12/2020;10:18:00;4;4;") << "grown";

  std::filesystem::remove(fixture.Host(kExport));
  fixture.WriteFile(R"(c:\radwin\data\wims\other.csv)", grown, modified);
  std::filesystem::create_symlink(fixture.Host(R"(c:\radwin\data\wims\other.csv)"),
                                  fixture.Host(kExport));
  EXPECT_EQ(harvest(false), "07/12/2020;10:18:00;4;4;") << "a link inside the drive is read";
  EXPECT_EQ(harvest(true), "07/12/2020;10:18:00;4;4;");
}

TEST(ReadWimsFieldTest, ReadsTheFieldOfTheChosenLine) {
  test::SiteFixture fixture;
  fixture.WriteFile(kExport, "07/12/2020;10:15:30;1.5;2.5;\r\n07/12/2020;10:22:30;9;9;\r\n");
  EXPECT_EQ(ReadWimsField(fixture.site(), "l01", 2, false), "1.5");  // names match any case
  EXPECT_EQ(ReadWimsField(fixture.site(), "L01", 3, true), "9");
  EXPECT_EQ(ReadWimsField(fixture.site(), "L01", 4, true), "");
}

// An export that exists but cannot be opened (here a folder of that name) is tried again for
// the pauses of its budget; the second pass of the same minute does not wait again.
TEST(ReadWimsLineTest, RetriesAnUnopenableExportWithinOneBudgetPerMinute) {
  test::SiteFixture fixture;
  std::filesystem::create_directories(fixture.Host(kExport));
  int pauses = 0;
  ExportRetry retry{3, std::chrono::milliseconds(100),
                    [&pauses](std::chrono::milliseconds) { ++pauses; }};

  EXPECT_EQ(ReadWimsLine(fixture.site(), "L01", false, retry).state, ExportState::kUnreadable);
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(ReadWimsLine(fixture.site(), "L01", true, retry).state, ExportState::kUnreadable);
  EXPECT_EQ(pauses, 3);

  fixture.clock().Set(DateTime{2020, 12, 7, 10, 21, 5});  // the next cycle
  std::atomic<bool> stopping{true};
  fixture.site().stopping = &stopping;
  EXPECT_EQ(ReadWimsLine(fixture.site(), "L01", false, retry).state, ExportState::kUnreadable);
  EXPECT_EQ(pauses, 3);  // asked to stop: no wait at all
  fixture.site().stopping = nullptr;

  // It becomes readable during the waits of a later cycle.
  fixture.clock().Set(DateTime{2020, 12, 7, 10, 22, 5});
  retry.sleep = [&](std::chrono::milliseconds) {
    ++pauses;
    std::filesystem::remove(fixture.Host(kExport));
    fixture.WriteFile(kExport, "07/12/2020;10:20:00;1;2;\r\n");
  };
  const WimsLine chosen = ReadWimsLine(fixture.site(), "L01", false, retry);
  EXPECT_EQ(chosen.state, ExportState::kLine);
  EXPECT_EQ(chosen.line, "07/12/2020;10:20:00;1;2;");
  EXPECT_EQ(pauses, 4);
}

// A line past the cap is not read: the last line when it is the one, an older one only ends the
// search back. Either way at once, with a short report.
TEST(ReadWimsLineTest, ALineLongerThanTheCapIsUnreadable) {
  test::SiteFixture fixture;
  const std::string huge(2 * kLineCap, '7');
  fixture.WriteFile(kExport, "07/12/2020;10:20:00;1;2;\r\n" + huge + "\r\n");
  int pauses = 0;
  const ExportRetry retry{3, std::chrono::milliseconds(100),
                          [&pauses](std::chrono::milliseconds) { ++pauses; }};
  const WimsLine last = ReadWimsLine(fixture.site(), "L01", true, retry);
  EXPECT_EQ(last.state, ExportState::kUnreadable);
  EXPECT_LT(last.cause.size(), 200u) << last.cause.substr(0, 200);
  EXPECT_NE(last.cause.find("longer than 1 MB"), std::string::npos) << last.cause;
  EXPECT_EQ(pauses, 0) << "a long line does not shorten by waiting";

  fixture.WriteFile(kExport, huge + "\r\n07/12/2020;10:20:00;1;2;\r\n");
  const WimsLine recent = ReadWimsLine(fixture.site(), "L01", false, retry);
  EXPECT_EQ(recent.state, ExportState::kLine);
  EXPECT_EQ(recent.line, "07/12/2020;10:20:00;1;2;");
}

}  // namespace
}  // namespace grd
