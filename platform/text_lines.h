// Text files read as bytes, one byte one character. A line ends at CR LF or at a lone CR; a lone
// LF does not end a line and stays inside it. A last line without an ending is a line; a file
// that ends with CR LF has no empty line after it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace grd {

// No line of an outside file is taken longer than this: a longer one is cut here (read forwards)
// or unreadable (read backwards), so a file of one endless line costs no more than this.
inline constexpr size_t kLineCap = 1024 * 1024;

std::vector<std::string> SplitLines(std::string_view bytes);

// Reads lines one at a time, from a host file (streamed, never read whole) or from bytes.
class LineReader {
 public:
  // Lines of `bytes`.
  explicit LineReader(std::string bytes);
  // Lines of a host file, of which at most `maxBytes` are read (the rest counts as not there);
  // failed() tells when it cannot be opened or is no normal file. Never blocks on the open.
  static LineReader OpenFile(const std::filesystem::path& hostFile,
                             size_t maxBytes = static_cast<size_t>(-1));

  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&& other) noexcept;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The next line, without its ending and cut at kLineCap. False at the end of the text and after
  // a failure.
  bool Next(std::string& line);

  // The file could not be opened, or a read failed; the lines already returned stand.
  bool failed() const { return failed_; }

 private:
  LineReader() = default;
  bool Fill();  // more bytes into buffer_ from the file; false at its end or on failure
  void Close();

  int fd_ = -1;
  bool failed_ = false;
  bool endOfInput_ = false;
  bool skipLf_ = false;  // the last line ended at a CR: an LF right after it belongs to it
  std::string buffer_;
  size_t pos_ = 0;
  size_t budget_ = static_cast<size_t>(-1);  // bytes of the file still to be read
};

// The line that the system's readers keep: read lines while the counter has not reached zero and
// the text has not ended, lowering the counter after each line; keep the last line read (empty
// when none). Line 1 is the first line, a line beyond the end is the last line, 0 is the empty
// text, a negative number is the last line. Reads no further than it needs.
std::string ReadLineByCounter(LineReader& reader, int wantedLine);
// The same line of text already in memory, as a view into it (no copy).
std::string_view LineByCounter(std::string_view bytes, int wantedLine);

}  // namespace grd
