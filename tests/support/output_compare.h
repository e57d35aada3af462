// Comparing what two runs wrote: files as bytes by name, databases as their rows, with a readable
// account of the first difference of each.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace grd::test {

// Every table of an SQLite file (by name), row by row in rowid order, each value with its storage
// class ("PosX=int:10 | Lokasi=text:Atas"): equal for equal rows, whatever the file's pages hold.
std::string DumpTables(const std::filesystem::path& sqliteFile);

// "" when both maps hold the same names with the same bytes; otherwise a line for every name
// that only one has, and for every name whose bytes differ the first differing offset, both
// sizes and the bytes around it in both, control characters escaped ("\r\n", "\x00").
// `nameA` and `nameB` say whose each side is in the account.
std::string CompareOutputs(const std::map<std::string, std::string>& a,
                           const std::map<std::string, std::string>& b, const std::string& nameA,
                           const std::string& nameB);

}  // namespace grd::test
