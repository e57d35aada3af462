// JSON text written by hand where a document model would cost too much (a cycle's readings, an
// answer of ten thousand rows).
#pragma once

#include <string>
#include <string_view>

namespace grd {

// Appends `text` as a JSON string, quotes included: quotes, backslashes and control characters
// escaped, every other byte as it is (the caller hands in the encoding it wants kept).
void AppendJsonString(std::string_view text, std::string& out);

}  // namespace grd
