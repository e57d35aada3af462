#include "service/journal_log.h"

#include <spdlog/pattern_formatter.h>

#include <cstdlib>
#include <string>

namespace grd {
namespace {

class PriorityFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string text = "<" + std::to_string(SyslogPriority(message.level)) + ">";
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<PriorityFlag>();
  }
};

}  // namespace

// Counts as the journal only when JOURNAL_STREAM is set and not empty; an empty value reads as a
// terminal.
bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  return stream != nullptr && *stream != '\0';
}

int SyslogPriority(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
      return 2;
    case spdlog::level::err:
      return 3;
    case spdlog::level::warn:
      return 4;
    case spdlog::level::info:
      return 6;
    default:
      return 7;  // debug, trace
  }
}

std::unique_ptr<spdlog::formatter> ServiceLogFormatter(bool journal) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  if (journal) {
    // An info message "ready" comes out as "<6>ready".
    formatter->add_flag<PriorityFlag>('*').set_pattern("%*%v");
  } else {
    formatter->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
  }
  return formatter;
}

std::optional<spdlog::level::level_enum> ParseLogLevel(std::string_view word) {
  if (word == "error") return spdlog::level::err;
  if (word == "warning") return spdlog::level::warn;
  if (word == "info") return spdlog::level::info;
  if (word == "debug") return spdlog::level::debug;
  return std::nullopt;
}

}  // namespace grd
