#include "stations/station_value.h"

#include <exception>

#include "platform/code_page.h"
#include "platform/text_lines.h"

namespace grd {

std::string ReadStationValue(const SiteContext& site, const std::string& windowsPath, int line,
                             int start, int length) {
  try {
    if (!site.files.IsNormalFile(windowsPath)) return kNoData;
    if (start < 1 || length < 0) return kNoData;
    LineReader reader = LineReader::OpenFile(site.paths().Resolve(windowsPath));
    const std::string kept = ReadLineByCounter(reader, line);
    if (reader.failed()) return kNoData;
    if (static_cast<size_t>(start) > kept.size()) return {};
    return FromCodePage(std::string_view(kept).substr(start - 1, length), site.codePage);
  } catch (const std::exception&) {
    return kNoData;  // a name two entries match, an unknown code page: unreadable all the same
  }
}

}  // namespace grd
