// The service layer's pieces that need no service manager: the watchdog's pace, the journal's
// line form, the log levels of the command line.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <sstream>

#include "service/journal_log.h"
#include "service/systemd_notify.h"

namespace grd {
namespace {

using namespace std::chrono_literals;

// With a 10 s interval the pace is due on the first call, then again once half the interval has
// passed since the last due call. Start due, +4999 ms not, +5 s due, +9 s is only 4 s after that,
// so not due, and +10 s is 5 s after it, so due.
TEST(WatchdogPaceTest, DueAtFirstThenEveryHalfInterval) {
  WatchdogPace pace(10s);
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_TRUE(pace.Due(start));
  EXPECT_FALSE(pace.Due(start + 1s));
  EXPECT_FALSE(pace.Due(start + 4999ms));
  EXPECT_TRUE(pace.Due(start + 5s));
  EXPECT_FALSE(pace.Due(start + 9s));
  EXPECT_TRUE(pace.Due(start + 10s));
}

// Logs one message through a new logger whose only sink is a string stream, using the service
// formatter for the chosen form, and returns exactly what was written. The level is trace so that
// a debug message reaches the formatter at all.
std::string Written(bool journal, spdlog::level::level_enum level, const char* text) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  spdlog::logger logger("test", sink);
  logger.set_level(spdlog::level::trace);
  logger.set_formatter(ServiceLogFormatter(journal));
  logger.log(level, text);
  logger.flush();
  return out.str();
}

// The journal form is the priority number in angle brackets (err 3, warn 4, info 6, debug 7), then
// the bare text and a newline, with no time or level word.
TEST(JournalLogTest, EveryLineStartsWithItsSyslogPriority) {
  EXPECT_EQ(Written(true, spdlog::level::err, "List not read"), "<3>List not read\n");
  EXPECT_EQ(Written(true, spdlog::level::warn, "cycle skipped"), "<4>cycle skipped\n");
  EXPECT_EQ(Written(true, spdlog::level::info, "GRD-HUB started"), "<6>GRD-HUB started\n");
  EXPECT_EQ(Written(true, spdlog::level::debug, "web: GET /"), "<7>web: GET /\n");
}

// The terminal form has no priority prefix, and the level is spelled "warning" between the time
// and the text.
TEST(JournalLogTest, ATerminalGetsTimeAndLevelInstead) {
  const std::string line = Written(false, spdlog::level::warn, "cycle skipped");
  EXPECT_EQ(line.find('<'), std::string::npos) << line;
  EXPECT_NE(line.find(" warning cycle skipped\n"), std::string::npos) << line;
}

// Only these four words are accepted; "warn" and the empty string give nullopt.
TEST(JournalLogTest, LogLevelWords) {
  EXPECT_EQ(ParseLogLevel("error"), spdlog::level::err);
  EXPECT_EQ(ParseLogLevel("warning"), spdlog::level::warn);
  EXPECT_EQ(ParseLogLevel("info"), spdlog::level::info);
  EXPECT_EQ(ParseLogLevel("debug"), spdlog::level::debug);
  EXPECT_EQ(ParseLogLevel("warn"), std::nullopt);
  EXPECT_EQ(ParseLogLevel(""), std::nullopt);
}

}  // namespace
}  // namespace grd
