/*
 * Keeps per-file copies of list tables and the tokens that vouch for them. TakeListToken reads a
 * file's identity and the change counter from its 28-byte SQLite header. Find serves a copy only
 * under an equal token, Keep stores one, and Committed carries one commit's values into a copy or
 * drops the file. Entries are ordered by use so the front one is evicted first, and everything but
 * the sharing flag works under mutex_.
 */
#include "stations/table_copies.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/normal_file.h"
#include "platform/paths.h"

namespace grd {
namespace {

constexpr char kSqliteHeader[] = "SQLite format 3";  // and its NUL: 16 bytes

bool Beside(const std::filesystem::path& file, const char* suffix) {
  struct stat info;
  const std::string name = file.string() + suffix;
  // Any lstat failure other than ENOENT counts as the side file being there, so a side file that
  // cannot be checked also stops the token.
  return ::lstat(name.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

std::optional<ListFileToken> TakeListToken(const std::filesystem::path& file) {
  // A journal or log beside the file: some of what SQLite reads is not in the file itself.
  if (Beside(file, "-journal") || Beside(file, "-wal")) return std::nullopt;
  const int fd = OpenNormalFile(file);
  if (fd < 0) return std::nullopt;
  struct stat info;
  unsigned char header[28];
  ssize_t got = -1;
  const bool statted = ::fstat(fd, &info) == 0;
  if (statted) {
    do {
      // Retried on EINTR; a short read leaves got below 28 and fails the check after close.
      got = ::pread(fd, header, sizeof header, 0);
    } while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  if (!statted || got != static_cast<ssize_t>(sizeof header)) return std::nullopt;
  // sizeof kSqliteHeader is 16, so the comparison takes in the terminating NUL.
  if (std::memcmp(header, kSqliteHeader, sizeof kSqliteHeader) != 0) return std::nullopt;
  // Read and write versions 1: the rollback journal, whose every commit bumps the counter.
  if (header[18] != 1 || header[19] != 1) return std::nullopt;
  ListFileToken token;
  token.identity = IdentityOfStatus(info);
  // Bytes 24 to 27 hold the counter big-endian: 00 00 01 02 gives 258.
  token.changeCounter = (uint32_t{header[24]} << 24) | (uint32_t{header[25]} << 16) |
                        (uint32_t{header[26]} << 8) | uint32_t{header[27]};
  return token;
}

TableCopies& TableCopies::Shared() {
  static TableCopies copies;
  return copies;
}

TableCopies::Entry* TableCopies::EntryOf(const std::string& file) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& entry) { return entry.file == file; });
  if (it == entries_.end()) return nullptr;
  // The most recently used last: the first is let go when room is needed.
  std::rotate(it, it + 1, entries_.end());
  return &entries_.back();
}

std::shared_ptr<const TableCopy> TableCopies::Find(const std::filesystem::path& file,
                                                   const ListFileToken& token,
                                                   const std::string& table) {
  std::lock_guard lock(mutex_);
  Entry* entry = EntryOf(file.string());
  // A token mismatch returns null but keeps the entry; the next Keep under the new token clears
  // its tables.
  if (!entry || !(entry->token == token)) return nullptr;
  for (const auto& [name, copy] : entry->tables) {
    if (name == table) {
      ++counts_.served;
      return copy;
    }
  }
  return nullptr;
}

void TableCopies::Keep(const std::filesystem::path& file, const ListFileToken& token,
                       const std::string& table, std::shared_ptr<const TableCopy> copy) {
  std::lock_guard lock(mutex_);
  Entry* entry = EntryOf(file.string());
  if (!entry) {
    // At kFiles entries the front one goes, the least recently used since EntryOf moves each hit
    // to the back.
    if (entries_.size() == kFiles) entries_.erase(entries_.begin());
    entries_.push_back({file.string(), token, {}});
    entry = &entries_.back();
  }
  if (!(entry->token == token)) {
    entry->token = token;
    entry->tables.clear();
  }
  // A table already kept is replaced, so each name appears once per entry.
  for (auto& [name, kept] : entry->tables) {
    if (name == table) {
      kept = std::move(copy);
      return;
    }
  }
  entry->tables.emplace_back(table, std::move(copy));
}

void TableCopies::Committed(const std::filesystem::path& file, const ListFileToken& before,
                            const std::optional<ListFileToken>& after, const std::string& table,
                            const ColumnsRead& now) {
  std::lock_guard lock(mutex_);
  const auto drop = [&] {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.file == file.string(); });
  };
  Entry* entry = EntryOf(file.string());
  if (!entry) return;
  // A copy kept at counter 41 survives only when after shows 42; a missing after, another starting
  // token or any other counter drops all of the file's copies.
  if (!after || !(entry->token == before) || after->changeCounter != before.changeCounter + 1) {
    return drop();
  }
  // Other tables of the file are as they were: the commit changed this one only.
  entry->token = *after;
  // When the table has no copy, only the token moves on and the other tables stay served.
  for (auto& [name, kept] : entry->tables) {
    if (name != table) continue;
    // An update changes values only: the records must be the copy's.
    if (now.rows.ids != kept->rows.ids) return drop();
    // In place when no walk holds the copy any more (copies are made as changeable objects).
    std::shared_ptr<TableCopy> moved = kept.use_count() == 1
                                           ? std::const_pointer_cast<TableCopy>(kept)
                                           : std::make_shared<TableCopy>(*kept);
    const size_t width = moved->fields.size();
    const size_t changed = now.fields.size();
    for (size_t record = 0; record < now.rows.ids.size(); ++record) {
      for (size_t i = 0; i < changed; ++i) {
        // Values are row-major: with width 5 and fields {1, 3}, record 2's second value goes from
        // now index 2*2+1=5 to copy index 2*5+3=13.
        moved->rows.values[record * width + now.fields[i]] = now.rows.values[record * changed + i];
      }
    }
    // When a copy was made, walks holding the old one keep its unchanged values.
    kept = std::move(moved);
  }
}

void TableCopies::Forget(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) { return entry.file == file.string(); });
}

TableCopies::Counts TableCopies::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void TableCopies::CountRead() {
  std::lock_guard lock(mutex_);
  ++counts_.read;
}

}  // namespace grd
