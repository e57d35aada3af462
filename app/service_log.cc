/*
 * Sends the hub's activity log and the program's own lines to standard error through one spdlog
 * logger, made on first use and shaped for the journal when standard error is the journal. The
 * level comes from --log-level when given. Otherwise ApplySiteLogLevel takes it from the site
 * file, or info. The command-line option marks itself so that a later site-file level leaves it
 * alone.
 */
#include "app/service_log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

#include "service/journal_log.h"

namespace grd {
namespace {

// Also the default logger, so the lower layers' lines come the same way.
spdlog::logger& ServiceLogger() {
  // Made once, on the first call; it starts at the global level in force then, and becoming the
  // default logger routes spdlog's free functions here too.
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto made = spdlog::stderr_color_mt("grd-hub");
    made->set_formatter(ServiceLogFormatter(StandardErrorIsJournal()));
    made->set_level(spdlog::get_level());
    spdlog::set_default_logger(made);
    return made;
  }();
  return *logger;
}

// Set by --log-level, which wins over the site file's [log] level.
bool levelFromCommandLine = false;

void SetLevel(spdlog::level::level_enum level) {
  // The logger keeps its own level once made, so both it and the global level are set.
  spdlog::set_level(level);
  ServiceLogger().set_level(level);
}

}  // namespace

void ApplySiteLogLevel(const SiteSettings& settings) {
  if (levelFromCommandLine) return;
  // An empty or unrecognised [log] level both end as info.
  SetLevel(ParseLogLevel(settings.log.level.empty() ? "info" : settings.log.level)
               .value_or(spdlog::level::info));
}

void EchoToStandardError(Hub& hub) {
  spdlog::logger& logger = ServiceLogger();
  // The reference stays good, since the logger is a function-local static that lives until exit.
  // The level prefix is cut off, so "WARNING pump 3 off" is written as a warning reading "pump 3
  // off".
  hub.log().AddLevelListener([&logger](const std::string& line, bool detail) {
    constexpr std::string_view kError = "ERROR ";
    constexpr std::string_view kWarning = "WARNING ";
    if (std::string_view(line).substr(0, kError.size()) == kError) {
      logger.error("{}", line.substr(kError.size()));
    } else if (std::string_view(line).substr(0, kWarning.size()) == kWarning) {
      logger.warn("{}", line.substr(kWarning.size()));
    } else if (detail) {
      logger.debug("{}", line);
    } else {
      logger.info("{}", line);
    }
  });
}

void LogInfo(const std::string& line) { ServiceLogger().info("{}", line); }

void AddLogLevelOption(CLI::App& command) {
  command
      .add_option_function<std::string>(
          "--log-level",
          [](const std::string& word) {
            // CLI11 runs the IsMember check before this function, so only the four listed words
            // reach ParseLogLevel.
            SetLevel(ParseLogLevel(word).value());
            levelFromCommandLine = true;
          },
          "Lowest level written to standard error: error, warning, info (default) or debug; "
          "wins over the site file's [log] level")
      ->check(CLI::IsMember({"error", "warning", "info", "debug"}));
}

}  // namespace grd
