// What the hub has published since it started, for its metrics: bytes and files written through
// FileReplacement, and the chart pages by outcome. Counted process-wide; any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace grd {

struct PublishCounters {
  std::atomic<uint64_t> filesWritten{0};
  std::atomic<uint64_t> bytesWritten{0};
  std::atomic<uint64_t> chartPagesWritten{0};    // written again from their export
  std::atomic<uint64_t> chartPagesUnchanged{0};  // the export had not changed: only touched
  std::atomic<uint64_t> chartPagesFailed{0};     // no data rows, or not written at all
  // Export bytes turned into chart rows: a grown export adds only its new lines.
  std::atomic<uint64_t> chartExportBytesConverted{0};
};

PublishCounters& Published();

}  // namespace grd
