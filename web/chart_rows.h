// The data rows of a chart page, made from the bytes of a logger's CSV export as it is read: the
// rows are built in UTF-8 into one reused buffer and turned into the site's code page a block at
// a time, and the page bytes go on in blocks, so a page of any length costs a few blocks of
// memory.
//
// The export's lines follow the rule of platform/text_lines.h (CR LF or a lone CR ends a line, a
// lone LF stays inside it, a line is cut at kLineCap). A conversion may start at any line's
// start: the rows of the bytes before it are those of an earlier conversion. So that a later
// conversion can go on where this one ended, it tells how far the lines are whole: a line whose
// ending is the last byte read may still be a CR whose LF is yet to come, and a last line
// without an ending may still grow.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace grd {

// Appends the UTF-8 data row of one export line (bytes in `codePage`) to `out`:
// "['" + date + " " + time + "', " + value + ", " + value + ", ],". False, with `out` as it
// was, for a line that gives no row.
bool AppendChartDataRow(std::string_view line, const CodePage& codePage, std::string& out);

class ChartRowStream {
 public:
  using Sink = std::function<void(std::string_view pageBytes)>;

  ChartRowStream();

  // Converts bytes [from, to) of the export open as `fd`, `from` at the start of a line; the
  // rows, each ended by CR LF, go to `sink` in the code page's bytes. A file that ends before
  // `to` ends the lines there. False when a read fails (the rows given are then not to be
  // trusted).
  bool Convert(int fd, off_t from, off_t to, const CodePage& codePage, const Sink& sink);

  // After Convert: the export offset just past the last line whose ending is whole (`from` when
  // there is none), and how many of the page bytes given were the rows of the lines before it.
  off_t wholeLinesEnd() const { return wholeLinesEnd_; }
  uint64_t wholeLinesPageBytes() const { return wholeLinesPageBytes_; }

  static constexpr size_t kBlock = 64 * 1024;

 private:
  void Row(std::string_view line, const CodePage& codePage);
  // The lines up to `exportOffset` are whole; their rows may leave.
  void Whole(off_t exportOffset, const CodePage& codePage, const Sink& sink);
  void Hand(std::string_view utf8, const CodePage& codePage, const Sink& sink);

  std::unique_ptr<char[]> read_;  // kBlock bytes of the export
  std::string line_;              // a line that runs over the end of a read
  std::string rows_;              // rows in UTF-8, not yet handed on
  std::string page_;              // rows in the code page, being handed on
  size_t wholeRows_ = 0;          // bytes of rows_ that belong to whole lines
  uint64_t handed_ = 0;           // page bytes given to the sink
  off_t wholeLinesEnd_ = 0;
  uint64_t wholeLinesPageBytes_ = 0;
};

}  // namespace grd
