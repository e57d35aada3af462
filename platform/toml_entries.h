// What the readers of the site file share: a table's entries in the order of the file (toml++
// keeps them sorted by name), so the first fault reported is the first one in the file, and the
// way a fault names a key and its line. Header only: only the readers link toml++.
#pragma once

#include <toml++/toml.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace grd {

// 'name', as the faults quote keys and values.
inline std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

inline int LineOf(const toml::source_region& region) { return static_cast<int>(region.begin.line); }

struct TomlEntry {
  const toml::key* key;
  const toml::node* node;
};

inline std::vector<TomlEntry> InFileOrder(const toml::table& table) {
  std::vector<TomlEntry> entries;
  for (auto&& [key, node] : table) entries.push_back({&key, &node});
  std::stable_sort(entries.begin(), entries.end(), [](const TomlEntry& a, const TomlEntry& b) {
    const toml::source_position& pa = a.key->source().begin;
    const toml::source_position& pb = b.key->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

}  // namespace grd
