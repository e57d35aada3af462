/*
 * ReadStationValue snapshots the file through the site's files and passes its bytes and code page
 * to CutStationValue, which picks the line, slices the columns and converts them; failures come
 * back as kNoData.
 */
#include "stations/station_value.h"

#include <exception>

#include "platform/code_page.h"
#include "platform/text_lines.h"

namespace grd {

std::string CutStationValue(std::string_view bytes, int line, int start, int length,
                            const std::string& codePage) {
  if (start < 1 || length < 0) return kNoData;
  try {
    const std::string_view kept = LineByCounter(bytes, line);
    // A start past the line's end gives empty text, not kNoData.
    if (static_cast<size_t>(start) > kept.size()) return {};
    // substr stops at the line's end: line "abcdef", start 3, length 10 gives "cdef".
    return FromCodePage(kept.substr(start - 1, length), codePage);
  } catch (const std::exception&) {
    return kNoData;  // an unknown code page: unreadable all the same
  }
}

std::string ReadStationValue(const SiteContext& site, const std::string& windowsPath, int line,
                             int start, int length) {
  try {
    const std::optional<FileSnapshot> file = site.files.Snapshot(windowsPath);
    if (!file || !file->bytes) return kNoData;
    return CutStationValue(*file->bytes, line, start, length, site.codePage);
  } catch (const std::exception&) {
    return kNoData;  // a name that two entries match: unreadable all the same
  }
}

}  // namespace grd
