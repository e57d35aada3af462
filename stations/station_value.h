// Cutting one value out of a station text file at a fixed line and column range.
#pragma once

#include <string>
#include <string_view>

#include "platform/site_context.h"

namespace grd {

// The text that stations and loggers store for a value that cannot be read.
inline constexpr char kNoData[] = "no data";

// The `length` characters from column `start` of line `line` of a text file (both from 1),
// fewer where the line ends first; the line counter rule of the system's readers picks the line
// (beyond the end: the last line; 0: nothing, so the empty text). Columns are bytes; the text
// is converted from the site's code page. "no data" when no normal file is there, when it
// cannot be read, for a start below 1 or a negative length. Never throws.
std::string ReadStationValue(const SiteContext& site, const std::string& windowsPath, int line,
                             int start, int length);

// The same cut from a file's bytes already read (a station file read once for its four values).
std::string CutStationValue(std::string_view bytes, int line, int start, int length,
                            const std::string& codePage);

}  // namespace grd
