#include "app/service_log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace grd {

void EchoToStandardError(Hub& hub) {
  static std::shared_ptr<spdlog::logger> logger = [] {
    auto made = spdlog::stderr_color_mt("grd-hub");
    made->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
    return made;
  }();
  hub.log().AddListener([](const std::string& line) {
    constexpr std::string_view kError = "ERROR ";
    constexpr std::string_view kWarning = "WARNING ";
    if (std::string_view(line).substr(0, kError.size()) == kError) {
      logger->error("{}", line.substr(kError.size()));
    } else if (std::string_view(line).substr(0, kWarning.size()) == kWarning) {
      logger->warn("{}", line.substr(kWarning.size()));
    } else {
      logger->info("{}", line);
    }
  });
}

}  // namespace grd
