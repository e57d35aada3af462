// The working lists' tables as the last walk read them or the hub's own changes left them, shared
// by every walk of the lists (the station updates, the page and stylesheet writers, the freshness
// walk, the history) so that a list is read once while nobody changes it.
//
// A copy is used only while its file proves it unchanged: the file's identity (device, inode,
// size, modification and change time) and SQLite's file change counter, which every committed
// change bumps, are what they were when the copy was taken. A file with a rollback journal or a
// write-ahead log beside it, or in write-ahead-log mode, proves nothing (what it holds is not
// all in the file) and is always read. The hub's own changes keep a copy true: after a commit
// whose counter is one past the copy's (no other writer came between), the stored values are put
// into the copy; anything else drops it. The copies are kept for the process, a few files at a
// time; every use is under one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_identity.h"
#include "stations/column_kind.h"
#include "stations/row_source.h"

namespace grd {

// What vouches for an SQLite file's content.
struct ListFileToken {
  FileIdentity identity;
  uint32_t changeCounter = 0;
  bool operator==(const ListFileToken& other) const = default;
};

// The token of an SQLite file at a host path; nothing when it cannot vouch (see above), or the
// file cannot be opened or read.
std::optional<ListFileToken> TakeListToken(const std::filesystem::path& file);

// One table of a list: every field as the file declares it, every record in table order.
struct TableCopy {
  std::vector<FieldInfo> fields;
  RowSnapshot rows;
};

// Some fields of every record, read back after a commit: `fields` index the table's fields;
// rows.values hold fields.size() values a record.
struct ColumnsRead {
  std::vector<size_t> fields;
  RowSnapshot rows;
};

class TableCopies {
 public:
  static TableCopies& Shared();

  // The copy of `table` (its name as the file spells it) of the file at `file` kept under
  // `token`; null when there is none or the file was another then.
  std::shared_ptr<const TableCopy> Find(const std::filesystem::path& file,
                                        const ListFileToken& token, const std::string& table);
  // Keeps a copy taken from the file while it was `token` (a copy of another version of the
  // file lets go of the older version's tables).
  void Keep(const std::filesystem::path& file, const ListFileToken& token, const std::string& table,
            std::shared_ptr<const TableCopy> copy);
  // After a commit to `table`: the file was `before` when the walk began and is `after` now,
  // taken after the changed fields were read back (`now`). The copy takes them when the counter
  // moved by exactly this commit; otherwise every copy of the file is dropped.
  void Committed(const std::filesystem::path& file, const ListFileToken& before,
                 const std::optional<ListFileToken>& after, const std::string& table,
                 const ColumnsRead& now);
  void Forget(const std::filesystem::path& file);

  // How many tables were read from a file and how many were served from a copy (for tests and
  // benchmarks).
  struct Counts {
    uint64_t read = 0;
    uint64_t served = 0;
  };
  Counts counts() const;
  void CountRead();

  // Benchmarks only: with sharing off, every walk reads its list and every station file is read
  // as if nothing were kept (to measure what the copies save).
  void SetSharing(bool on) { sharing_ = on; }
  bool sharing() const { return sharing_; }

 private:
  struct Entry {
    std::string file;
    ListFileToken token;
    std::vector<std::pair<std::string, std::shared_ptr<const TableCopy>>> tables;
  };
  Entry* EntryOf(const std::string& file);

  static constexpr size_t kFiles = 8;  // the four lists, with room for a second site in tests
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // the most recently used last
  Counts counts_;
  std::atomic<bool> sharing_{true};
};

}  // namespace grd
