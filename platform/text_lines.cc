#include "platform/text_lines.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/normal_file.h"

namespace grd {

namespace {
// Small: the lines wanted are mostly near the start of small files.
constexpr size_t kReadChunk = 16 * 1024;
}  // namespace

std::vector<std::string> SplitLines(std::string_view bytes) {
  std::vector<std::string> lines;
  LineReader reader{std::string(bytes)};
  std::string line;
  while (reader.Next(line)) lines.push_back(std::move(line));
  return lines;
}

LineReader::LineReader(std::string bytes) : endOfInput_(true), buffer_(std::move(bytes)) {}

LineReader LineReader::OpenFile(const std::filesystem::path& hostFile, size_t maxBytes) {
  LineReader reader;
  reader.budget_ = maxBytes;
  reader.fd_ = OpenNormalFile(hostFile);
  if (reader.fd_ < 0) {
    reader.failed_ = true;
    reader.endOfInput_ = true;
  }
  return reader;
}

LineReader::LineReader(LineReader&& other) noexcept { *this = std::move(other); }

LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    failed_ = other.failed_;
    endOfInput_ = other.endOfInput_;
    skipLf_ = other.skipLf_;
    buffer_ = std::move(other.buffer_);
    pos_ = other.pos_;
    budget_ = other.budget_;
  }
  return *this;
}

LineReader::~LineReader() { Close(); }

void LineReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LineReader::Fill() {
  if (endOfInput_) return false;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const size_t want = std::min(kReadChunk, budget_);
  size_t old = buffer_.size();
  buffer_.resize(old + want);
  ssize_t got = 0;
  if (want > 0) {
    do {
      got = ::read(fd_, buffer_.data() + old, want);
    } while (got < 0 && errno == EINTR);
  }
  buffer_.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
  if (got > 0) budget_ -= static_cast<size_t>(got);
  if (got <= 0) {
    if (got < 0) failed_ = true;
    endOfInput_ = true;
    Close();
    return false;
  }
  return true;
}

bool LineReader::Next(std::string& line) {
  line.clear();
  if (failed_) return false;
  if (skipLf_) {
    if (pos_ == buffer_.size()) Fill();
    if (pos_ < buffer_.size() && buffer_[pos_] == '\n') ++pos_;
    skipLf_ = false;
  }
  bool any = false;
  for (;;) {
    if (pos_ == buffer_.size() && !Fill()) {
      // A read failure loses the partial line: the caller cannot trust it.
      return any && !failed_;
    }
    size_t cr = buffer_.find('\r', pos_);
    size_t end = cr == std::string::npos ? buffer_.size() : cr;
    // Past the cap the line is only walked to its end, not kept.
    if (line.size() < kLineCap)
      line.append(buffer_, pos_, std::min(end - pos_, kLineCap - line.size()));
    any = true;
    pos_ = end;
    if (cr != std::string::npos) {
      ++pos_;
      skipLf_ = true;
      return true;
    }
  }
}

std::string ReadLineByCounter(LineReader& reader, int wantedLine) {
  std::string kept;
  std::string line;
  for (long long counter = wantedLine; counter != 0 && reader.Next(line); --counter)
    kept.swap(line);
  return kept;
}

std::string_view LineByCounter(std::string_view bytes, int wantedLine) {
  // The lines as LineReader gives them: each ends at a CR, an LF right after a CR belongs to the
  // line before, a line past kLineCap is cut.
  std::string_view kept;
  size_t pos = 0;
  bool skipLf = false;
  for (long long counter = wantedLine; counter != 0; --counter) {
    if (skipLf) {
      if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
      skipLf = false;
    }
    if (pos == bytes.size()) break;  // no more lines: the last one stands
    const size_t cr = bytes.find('\r', pos);
    const size_t end = cr == std::string_view::npos ? bytes.size() : cr;
    kept = bytes.substr(pos, std::min(end - pos, kLineCap));
    pos = end;
    if (cr != std::string_view::npos) {
      ++pos;
      skipLf = true;
    }
  }
  return kept;
}

}  // namespace grd
