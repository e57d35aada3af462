#include "platform/backward_lines.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/normal_file.h"

namespace grd {

BackwardLineReader::BackwardLineReader(std::string bytes, size_t chunkSize)
    : bytes_(std::move(bytes)), chunk_(std::max<size_t>(chunkSize, 2)) {
  size_ = static_cast<off_t>(bytes_.size());
  Start();
}

BackwardLineReader BackwardLineReader::OpenFile(const std::filesystem::path& hostFile,
                                                bool followLink) {
  BackwardLineReader reader;
  struct stat info;
  reader.fd_ = OpenNormalFile(hostFile, &info, followLink);
  if (reader.fd_ < 0) {
    reader.openError_ = errno;
    reader.failed_ = true;
    reader.done_ = true;
    return reader;
  }
  reader.size_ = info.st_size;
  reader.identity_ = IdentityOfStatus(info);
  reader.Start();
  return reader;
}

BackwardLineReader::BackwardLineReader(int fd, off_t end) : fd_(fd), ownsFd_(false) {
  size_ = end;
  Start();
}

BackwardLineReader::BackwardLineReader(BackwardLineReader&& other) noexcept {
  *this = std::move(other);
}

BackwardLineReader& BackwardLineReader::operator=(BackwardLineReader&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    ownsFd_ = other.ownsFd_;
    identity_ = other.identity_;
    bytes_ = std::move(other.bytes_);
    size_ = other.size_;
    base_ = other.base_;
    lineStart_ = other.lineStart_;
    buffer_ = std::move(other.buffer_);
    chunk_ = other.chunk_;
    done_ = other.done_;
    failed_ = other.failed_;
    openError_ = other.openError_;
    lineTooLong_ = other.lineTooLong_;
  }
  return *this;
}

BackwardLineReader::~BackwardLineReader() { Close(); }

void BackwardLineReader::Close() {
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
  fd_ = -1;
}

void BackwardLineReader::Start() {
  base_ = size_;
  if (size_ == 0) {
    done_ = true;  // an empty text has no line
    return;
  }
  if (!ReadEarlier()) return;
  // The ending of the last line does not start an empty line after it.
  if (buffer_.size() >= 2 && buffer_.compare(buffer_.size() - 2, 2, "\r\n") == 0) {
    buffer_.resize(buffer_.size() - 2);
  } else if (buffer_.back() == '\r') {
    buffer_.pop_back();
  }
}

bool BackwardLineReader::ReadEarlier() {
  const size_t count = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(chunk_), base_));
  const off_t from = base_ - static_cast<off_t>(count);
  std::string chunk(count, '\0');
  if (fd_ >= 0) {
    size_t got = 0;
    while (got < count) {
      ssize_t n = ::pread(fd_, chunk.data() + got, count - got, from + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {  // an error, or the file got shorter while it was read
        failed_ = true;
        done_ = true;
        Close();
        return false;
      }
      got += static_cast<size_t>(n);
    }
  } else {
    chunk.assign(bytes_, static_cast<size_t>(from), count);
  }
  buffer_.insert(0, chunk);
  base_ = from;
  chunk_ = std::min(chunk_ * 2, std::max(chunk_, kLargestChunk));
  return true;
}

bool BackwardLineReader::TooLong() {
  lineTooLong_ = true;
  failed_ = true;
  done_ = true;
  buffer_.clear();
  Close();
  return false;
}

bool BackwardLineReader::Previous(std::string& line) {
  // Only the bytes read since the last look are searched: the rest holds no line ending. So a
  // long line costs what it takes to read it, not a search of the whole of it per chunk.
  size_t unsearched = buffer_.size();
  while (!done_) {
    // buffer_ ends where the line ending of the line returned last begins.
    const size_t cr = unsearched == 0 ? std::string::npos : buffer_.rfind('\r', unsearched - 1);
    size_t start = 0;
    if (cr != std::string::npos) {
      start = cr + 1;
      if (start < buffer_.size() && buffer_[start] == '\n') ++start;
    }
    if (buffer_.size() - start > kLineCap) return TooLong();
    if (cr != std::string::npos) {
      lineStart_ = base_ + static_cast<off_t>(start);
      line.assign(buffer_, start);
      buffer_.resize(cr);
      return true;
    }
    if (base_ == 0) {  // the first line of the text
      lineStart_ = 0;
      line = std::move(buffer_);
      buffer_.clear();
      done_ = true;
      Close();
      return true;
    }
    const size_t before = buffer_.size();
    if (!ReadEarlier()) return false;
    unsearched = buffer_.size() - before;
  }
  return false;
}

}  // namespace grd
