/*
 * Turns test outputs into text that can be compared and explained. DumpTables renders every table
 * of an SQLite file, row by row, with each value tagged by its stored type. CompareOutputs takes
 * two maps from name to bytes. For each name whose bytes differ it reports the first differing
 * byte and a window of escaped bytes around it. It also lists names that only one side has. An
 * empty account means both sides match.
 */
#include "tests/support/output_compare.h"

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace grd::test {

std::string DumpTables(const std::filesystem::path& sqliteFile) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(sqliteFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // The handle is closed even when opening fails, and the marker text takes the dump's place so
    // a compare still shows the file.
    sqlite3_close(db);
    return "<cannot open " + sqliteFile.string() + ">";
  }
  std::string dump;
  const auto query = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      // A statement that fails to prepare leaves a line in the dump instead of stopping it. The
      // null statement then skips the row loop, and finalizing it does nothing.
      dump += "<" + sql + ": " + sqlite3_errmsg(db) + ">\n";
    }
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) row(statement);
    sqlite3_finalize(statement);
  };
  std::vector<std::string> tables;
  // Tables in name order and rows in rowid order keep two dumps of the same data byte-for-byte
  // equal.
  query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", [&](sqlite3_stmt* s) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  });
  for (const std::string& table : tables) {
    dump += "table " + table + "\n";
    query("SELECT * FROM \"" + table + "\" ORDER BY rowid", [&](sqlite3_stmt* s) {
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        dump += std::string(i > 0 ? " | " : "") + sqlite3_column_name(s, i) + "=";
        switch (sqlite3_column_type(s, i)) {
          case SQLITE_NULL:
            dump += "null";
            break;
          case SQLITE_INTEGER:
            // The type prefix makes an integer 1 and a text "1" dump differently, so a change of
            // storage type shows as a difference.
            dump += "int:" + std::to_string(sqlite3_column_int64(s, i));
            break;
          case SQLITE_FLOAT: {
            char number[40];
            // 17 significant digits tell any two distinct doubles apart, for example 0.1 shows as
            // 0.10000000000000001.
            std::snprintf(number, sizeof number, "real:%.17g", sqlite3_column_double(s, i));
            dump += number;
            break;
          }
          default:
            // Copied by byte count, so a zero byte inside the value does not cut it short.
            dump += "text:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                                          static_cast<size_t>(sqlite3_column_bytes(s, i)));
        }
      }
      dump += "\n";
    });
  }
  sqlite3_close(db);
  return dump;
}

namespace {

std::string Visible(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

constexpr size_t kAround = 60;  // bytes shown before and after the first difference

// Shows the bytes from `from` up to kAround bytes past `at`. With at = 100, from = 40 and bytes 40
// to 159 are shown; substr stops at the end of shorter data.
std::string Around(const std::string& bytes, size_t from, size_t at) {
  // A side that ends before the window starts shows "<end>".
  if (from >= bytes.size()) return "<end>";
  return "..." + Visible(bytes.substr(from, at - from + kAround)) + "...";
}

}  // namespace

std::string CompareOutputs(const std::map<std::string, std::string>& a,
                           const std::map<std::string, std::string>& b, const std::string& nameA,
                           const std::string& nameB) {
  std::string account;
  for (const auto& [name, bytes] : a) {
    const auto other = b.find(name);
    if (other == b.end()) {
      account += "  " + name + ": only " + nameA + " has it\n";
      continue;
    }
    // Equal bytes add nothing, so matching outputs leave the account empty.
    if (other->second == bytes) continue;
    const std::string& theirs = other->second;
    size_t at = 0;
    while (at < bytes.size() && at < theirs.size() && bytes[at] == theirs[at]) ++at;
    // The window starts up to kAround bytes before the difference, clamped at 0.
    const size_t from = at > kAround ? at - kAround : 0;
    account += "  " + name + ": first difference at byte " + std::to_string(at) + " (" + nameA +
               " " + std::to_string(bytes.size()) + " bytes, " + nameB + " " +
               std::to_string(theirs.size()) + ")\n    " + nameA + ": " + Around(bytes, from, at) +
               "\n    " + nameB + ": " + Around(theirs, from, at) + "\n";
  }
  // The second pass adds only the names missing from `a`; names in both maps were handled above.
  // Map order keeps the account sorted by name.
  for (const auto& [name, bytes] : b) {
    if (a.count(name) == 0) account += "  " + name + ": only " + nameB + " has it\n";
  }
  return account;
}

}  // namespace grd::test
