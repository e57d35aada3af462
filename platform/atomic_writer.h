// Replacing a file whole: the new content goes to a temporary file in the target's folder, is
// flushed to disk and renamed over the target. A reader sees the old file or the new one, never
// a part; a failure leaves the previous file as it was.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "platform/paths.h"

namespace grd {

// A temporary file next to a host target ("<name>.grd-hub-tmp-XXXXXX"), renamed over the target by
// Commit and removed in every other case. Errors are HubError naming `errorName`.
class FileReplacement {
 public:
  FileReplacement(std::filesystem::path hostTarget, std::string errorName);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  void Write(std::string_view bytes);
  // Appends bytes [offset, offset + length) of the file open as `source`, copied by the kernel
  // where it can. False when the source ends before them; write errors are HubError as in Write.
  bool CopyFrom(int source, off_t offset, off_t length);
  // Permission bits of the new file; without it a target that exists keeps its own, and a new
  // file gets 0644.
  void SetMode(mode_t mode) { mode_ = mode; }
  void SetModificationTime(const timespec& time) { modified_ = time; }
  // Whether Commit waits for the bytes to reach the disk before the rename (the default). A
  // reader never sees half a file either way; without the wait a power cut may cost the newest
  // copy, which suits files that the next run writes again anyway.
  void SetFlush(bool flush) { flush_ = flush; }
  void Commit();

 private:
  [[noreturn]] void Fail(const std::string& what, int error);
  void Discard();

  std::filesystem::path target_;
  std::string errorName_;
  std::string tempPath_;
  int fd_ = -1;
  uint64_t written_ = 0;
  std::optional<mode_t> mode_;
  std::optional<timespec> modified_;
  bool flush_ = true;
};

// The writer of every generated text file: lines in UTF-8, written with CR LF in the site's code
// page. Nothing reaches the disk before Commit; destroyed without Commit, it leaves the target
// untouched.
class AtomicTextWriter {
 public:
  // Throws HubError for an unknown code page.
  AtomicTextWriter(std::string windowsTarget, const PathResolver& resolver,
                   std::string_view codePage = kDefaultCodePage);

  void WriteLine(std::string_view utf8);
  // Bytes already in the file's code page, line ends included (see written()).
  void WriteEncoded(std::string_view bytes) { bytes_ += bytes; }
  // What the file holds so far, in its code page.
  std::string_view written() const { return bytes_; }
  // See FileReplacement::SetFlush.
  void SetFlush(bool flush) { flush_ = flush; }
  // Replaces the target. Throws HubError naming the Windows-form target and the cause.
  void Commit();

  const std::string& target() const { return target_; }

 private:
  std::string target_;
  const PathResolver& resolver_;
  const CodePage& codePage_;
  std::string bytes_;
  bool committed_ = false;
  bool flush_ = true;
};

void WriteTextFile(const std::string& windowsTarget, const std::vector<std::string>& lines,
                   const PathResolver& resolver, std::string_view codePage = kDefaultCodePage);

}  // namespace grd
