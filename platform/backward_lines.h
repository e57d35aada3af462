// Lines of a text file read from its end towards its start, so that the newest lines of a large,
// growing export cost a few kilobytes. The line rule is the one of text_lines.h: CR LF or a lone
// CR ends a line, a lone LF stays inside it, a file that ends with a line ending has no empty
// line after it. Reads back only as far as the lines asked for, and no line longer than kLineCap.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_identity.h"
#include "platform/text_lines.h"

namespace grd {

class BackwardLineReader {
 public:
  // The lines of `bytes`; chunkSize (at least 2) sets the first read (tests use small ones).
  explicit BackwardLineReader(std::string bytes, size_t chunkSize = kFirstChunk);
  // The lines of a host file as it is at the open; failed() when it cannot be opened or is no
  // regular file. With followLink false a link in the last place fails the open (ELOOP).
  static BackwardLineReader OpenFile(const std::filesystem::path& hostFile, bool followLink = true);
  // The lines of the first `end` bytes of a file open as `fd`, which stays the caller's: `end` is
  // its size, or where a line starts (the lines before that one).
  BackwardLineReader(int fd, off_t end);

  BackwardLineReader(BackwardLineReader&& other) noexcept;
  BackwardLineReader& operator=(BackwardLineReader&& other) noexcept;
  BackwardLineReader(const BackwardLineReader&) = delete;
  BackwardLineReader& operator=(const BackwardLineReader&) = delete;
  ~BackwardLineReader();

  // The line before the one returned last (first call: the last line), without its ending.
  // False at the start of the text and after a failure.
  bool Previous(std::string& line);

  // The file could not be opened, or a read failed; the lines already returned stand.
  bool failed() const { return failed_; }
  // A line is longer than kLineCap (text_lines.h): it and the lines before it are not read.
  bool lineTooLong() const { return lineTooLong_; }
  // errno of an open that failed (kNotANormalFile for a pipe, a device or a socket); 0 otherwise.
  int openError() const { return openError_; }
  // The opened file's identity as the open found it; nothing for bytes and for a failed open.
  const std::optional<FileIdentity>& identity() const { return identity_; }
  // Where the line returned last starts in the text.
  off_t lineStart() const { return lineStart_; }

  static constexpr size_t kFirstChunk = 4 * 1024;
  static constexpr size_t kLargestChunk = 64 * 1024;

 private:
  BackwardLineReader() = default;
  void Start();
  bool ReadEarlier();  // the chunk before base_ into the front of buffer_
  void Close();
  bool TooLong();  // gives up at a line past kLineCap

  int fd_ = -1;
  bool ownsFd_ = true;
  std::optional<FileIdentity> identity_;
  std::string bytes_;  // the text when it was given as bytes
  off_t size_ = 0;
  off_t base_ = 0;  // offset of buffer_[0] in the text
  off_t lineStart_ = 0;
  std::string buffer_;  // the text from base_ up to the ending of the line returned last
  size_t chunk_ = kFirstChunk;
  bool done_ = false;
  bool failed_ = false;
  int openError_ = 0;
  bool lineTooLong_ = false;
};

}  // namespace grd
