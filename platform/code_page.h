// Conversion between the store's UTF-8 and a site's 8-bit code page (generated files are written
// in it; station files are read in it, one byte one character).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace grd {

inline constexpr char kDefaultCodePage[] = "windows-1252";

// One single-byte code page, as tables built once through iconv.
class CodePage {
 public:
  // The code page of that iconv name ("windows-1252", "iso-8859-1", "CP1250"; any letter case),
  // built on first use and kept for the life of the process; safe from any thread. Throws
  // HubError for a name iconv does not know or a code page that is not single-byte.
  static const CodePage& Find(std::string_view name);

  // UTF-8 to code page bytes: a character the code page cannot hold becomes "?", and so does
  // each maximal invalid UTF-8 sequence.
  std::string Encode(std::string_view utf8) const;
  // The same, appended to `out`: a long text converts in blocks without a string per block.
  void EncodeAppend(std::string_view utf8, std::string& out) const;
  // Code page bytes to UTF-8: a byte that stands for no character becomes U+FFFD.
  std::string Decode(std::string_view bytes) const;

  const std::string& name() const { return name_; }

 private:
  explicit CodePage(std::string name);
  static const CodePage& FindShared(std::string_view name);

  std::string name_;
  bool asciiCompatible_ = true;                              // bytes 0..127 are US-ASCII
  char unmappable_ = '?';                                    // the code page's "?"
  std::string decoded_[256];                                 // UTF-8 of each byte
  std::vector<std::pair<char32_t, unsigned char>> encoded_;  // sorted by code point
};

std::string ToCodePage(std::string_view utf8, std::string_view codePage = kDefaultCodePage);
std::string FromCodePage(std::string_view bytes, std::string_view codePage = kDefaultCodePage);

}  // namespace grd
