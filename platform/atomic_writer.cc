/*
 * Builds a file's new content in a temporary file beside the target and puts it in place only when
 * Commit renames it over the target. FileReplacement owns the temporary descriptor and path. Write
 * and CopyFrom append to it. Commit sets the permissions, flushes, stamps the time, closes and
 * renames. Discard, run by Fail and by the destructor, removes whatever is left. AtomicTextWriter
 * gathers encoded lines in memory and hands them to one FileReplacement in its own Commit, and
 * WriteTextFile runs those steps for a list of lines.
 */
#include "platform/atomic_writer.h"

#include "platform/publish_counters.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/hub_error.h"
#include "platform/publish_counters.h"
#include "platform/temp_files.h"

namespace grd {

FileReplacement::FileReplacement(std::filesystem::path hostTarget, std::string errorName)
    : target_(std::move(hostTarget)), errorName_(std::move(errorName)) {
  tempPath_ = HubTempPattern(target_);
  // mkostemp fills in the trailing X characters of tempPath_ in place, so tempPath_ then holds the
  // real name of the created file, which Discard and Commit use.
  fd_ = ::mkostemp(tempPath_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    int error = errno;
    // Cleared before Fail so that Discard does not unlink a path that still holds the unfilled
    // pattern; the throw leaves the constructor, so no destructor runs.
    tempPath_.clear();
    Fail("cannot create a temporary file", error);
  }
}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard() {
  // Both fields are reset, so a later call, such as the destructor after a Commit or a Fail, does
  // nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
}

void FileReplacement::Fail(const std::string& what, int error) {
  Discard();
  // The temporary file is removed before the throw, so a HubError never leaves it behind; the
  // message joins `what` with the errno text.
  throw HubError(errorName_, what + ": " + std::strerror(error));
}

void FileReplacement::Write(std::string_view bytes) {
  if (fd_ < 0) throw HubError(errorName_, "write after the file was closed");
  while (!bytes.empty()) {
    // write may take fewer bytes than given; the loop drops what went out and retries the rest.
    // For example, if 6 of 10 bytes are written, the next call sends the remaining 4.
    ssize_t done = ::write(fd_, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(done));
    // written_ totals the bytes of every Write and CopyFrom, and Commit adds it to the published
    // byte count.
    written_ += static_cast<uint64_t>(done);
  }
}

bool FileReplacement::CopyFrom(int source, off_t offset, off_t length) {
  if (fd_ < 0) throw HubError(errorName_, "write after the file was closed");
  off_t in = offset;
  off_t left = length;
  while (left > 0) {
    // copy_file_range moves `in` forward itself and writes at fd_'s own position, so the file
    // offset stays in step with Write.
    const ssize_t done = ::copy_file_range(source, &in, fd_, nullptr, static_cast<size_t>(left), 0);
    if (done > 0) {
      left -= done;
      written_ += static_cast<uint64_t>(done);
      continue;
    }
    // Zero bytes while `left` is still above zero means the source ended early.
    if (done == 0) return false;
    if (errno == EINTR) continue;
    // These errors mean the target cannot take the bytes, so copying through memory would fail the
    // same way. Any other error breaks out to the buffered loop, which resumes where the kernel
    // copy stopped.
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EIO) {
      Fail("cannot write", errno);
    }
    break;  // not between these files: through memory
  }
  constexpr size_t kChunk = 64 * 1024;
  std::unique_ptr<char[]> buffer;
  while (left > 0) {
    // The buffer is made only if the buffered loop runs, so a copy done fully by the kernel
    // allocates nothing.
    if (!buffer) buffer.reset(new char[kChunk]);
    const ssize_t got =
        ::pread(source, buffer.get(), static_cast<size_t>(std::min<off_t>(left, kChunk)), in);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    Write(std::string_view(buffer.get(), static_cast<size_t>(got)));
    in += got;
    left -= got;
  }
  return true;
}

void FileReplacement::Commit() {
  if (fd_ < 0) throw HubError(errorName_, "commit after the file was closed");
  // An explicit SetMode wins; otherwise an existing regular target keeps its permission bits;
  // otherwise 0644 is used. For example, a target at 0600 gives a new file at 0600.
  mode_t mode = 0644;
  if (mode_) {
    mode = *mode_;
  } else if (struct stat old; ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    mode = old.st_mode & 07777;
  }
  if (::fchmod(fd_, mode) != 0) Fail("cannot set the permissions", errno);
  if (flush_ && ::fsync(fd_) != 0) Fail("cannot flush", errno);
  if (modified_) {
    // Last, after the data is on disk: nothing written later moves the time again.
    timespec times[2] = {{0, UTIME_OMIT}, *modified_};
    if (::futimens(fd_, times) != 0) Fail("cannot set the modification time", errno);
  }
  // fd_ becomes -1 before close so that a Fail here does not close it twice. tempPath_ stays set,
  // so Discard still unlinks the temporary file if close or rename fails.
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail("cannot close", errno);
  if (::rename(tempPath_.c_str(), target_.c_str()) != 0) Fail("cannot replace", errno);
  tempPath_.clear();
  // The counters rise only after the rename has succeeded.
  Published().filesWritten += 1;
  Published().bytesWritten += written_;
}

AtomicTextWriter::AtomicTextWriter(std::string windowsTarget, const PathResolver& resolver,
                                   std::string_view codePage)
    : target_(std::move(windowsTarget)), resolver_(resolver), codePage_(CodePage::Find(codePage)) {}

void AtomicTextWriter::WriteLine(std::string_view utf8) {
  // Each line is encoded into the code page as it arrives and ended with CR LF, so bytes_ always
  // holds the file exactly as it will be written.
  codePage_.EncodeAppend(utf8, bytes_);
  bytes_ += "\r\n";
}

void AtomicTextWriter::Commit() {
  // A writer commits once; a second Commit throws instead of writing the same bytes again.
  if (committed_) throw HubError(target_, "the file was already written");
  // The Windows-form target is resolved to a host path and also names the file in every HubError.
  FileReplacement file(resolver_.Resolve(target_), target_);
  file.SetFlush(flush_);
  file.Write(bytes_);
  file.Commit();
  // Set only after file.Commit returns, so a Commit that threw may be tried again.
  committed_ = true;
}

void WriteTextFile(const std::string& windowsTarget, const std::vector<std::string>& lines,
                   const PathResolver& resolver, std::string_view codePage) {
  AtomicTextWriter writer(windowsTarget, resolver, codePage);
  for (const auto& line : lines) writer.WriteLine(line);
  writer.Commit();
}

}  // namespace grd
