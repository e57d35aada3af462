/*
 * Converts text between UTF-8 and single-byte code pages named as iconv knows them. Building a
 * CodePage asks iconv once for each of the 256 byte values and keeps two tables. One holds the
 * UTF-8 of each byte, for decoding. The other is a list of (code point, byte) pairs sorted by code
 * point, searched by binary search for encoding. Find and FindShared give out one cached instance
 * per upper-cased name that lives until the process ends, so callers may keep references.
 * Characters the page lacks become its "?" byte, and bytes with no character decode to the
 * replacement character.
 */
#include "platform/code_page.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/hub_error.h"

namespace grd {

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Writes one code point as one to four bytes, chosen by its range; for example, U+00E9 is below
// 0x800 and becomes C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the UTF-8 sequence at text[pos]. Returns the code point, or -1 for an invalid
// sequence; `length` is the bytes taken: the whole sequence, or its maximal invalid subpart.
long DecodeUtf8(std::string_view text, size_t pos, size_t& length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  length = 1;
  int more;
  // These bounds apply only to the first continuation byte and reject overlong forms, surrogates
  // and values past U+10FFFF; every later continuation byte must lie in 80..BF.
  unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
  char32_t cp;
  if (lead < 0x80) return lead;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    // C0, C1, F5..FF and a lone continuation byte start no valid sequence; each is taken as one
    // invalid byte.
    return -1;
  }
  for (int i = 0; i < more; ++i) {
    // length keeps the bytes accepted before the failure. For example, E2 82 followed by 'A' takes
    // two bytes, and 'A' is decoded next.
    if (pos + length >= text.size()) return -1;
    unsigned char next = byte(pos + length);
    if (next < (i == 0 ? low : 0x80) || next > (i == 0 ? high : 0xBF)) return -1;
    cp = (cp << 6) | (next & 0x3F);
    ++length;
  }
  return static_cast<long>(cp);
}

// Only ASCII letters are upper-cased, so "latin1" and "LATIN1" share one cache entry.
std::string CacheKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

}  // namespace

CodePage::CodePage(std::string name) : name_(std::move(name)) {
  iconv_t cd = iconv_open("UTF-32LE", name_.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw HubError("", "unknown code page \"" + name_ + "\"");
  }
  std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
  for (int b = 0; b < 256; ++b) {
    // Resetting before each byte keeps one byte's conversion from affecting the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    char in = static_cast<char>(b);
    unsigned char out[16];
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    size_t produced = sizeof out - outLeft;
    // A byte iconv rejects decodes to the replacement character and gets no encoding entry; below
    // 0x80 it also turns off the ASCII shortcut.
    if (rc == static_cast<size_t>(-1) && errno == EILSEQ) {
      decoded_[b] = kReplacementUtf8;
      if (b < 0x80) asciiCompatible_ = false;
      continue;
    }
    // Any other failure, or output other than exactly one 4-byte UTF-32 unit, means a byte is not
    // a full character on its own, so the page is refused.
    if (rc == static_cast<size_t>(-1) || produced != 4) {
      throw HubError("", "code page \"" + name_ + "\" is not a single-byte code page");
    }
    // UTF-32LE puts the lowest byte first.
    char32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
    AppendUtf8(decoded_[b], cp);
    encoded_.emplace_back(cp, static_cast<unsigned char>(b));
    // US-ASCII passes through unchanged in Encode, EncodeAppend and Decode only when every byte
    // 00..7F decodes to itself.
    if (b < 0x80 && cp != static_cast<char32_t>(b)) asciiCompatible_ = false;
  }
  // Stable: where two bytes stand for one character, the lower byte wins.
  std::stable_sort(encoded_.begin(), encoded_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The "?" byte is taken from the sorted list; a page without "?" keeps unmappable_'s initial
  // value.
  for (const auto& [cp, b] : encoded_) {
    if (cp == U'?') {
      unmappable_ = static_cast<char>(b);
      break;
    }
  }
}

const CodePage& CodePage::Find(std::string_view name) {
  // A thread asks for its site's code page value after value: the last one found, by the same
  // spelling, is taken without a lock.
  thread_local std::string lastName;
  thread_local const CodePage* last = nullptr;
  // The cached spelling must match exactly; another case of the same name goes through FindShared
  // but still gets the same page.
  if (last != nullptr && name == lastName) return *last;
  const CodePage& found = FindShared(name);
  lastName.assign(name);
  last = &found;
  return found;
}

const CodePage& CodePage::FindShared(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<const CodePage>> cache;
  std::string key = CacheKey(name);
  std::lock_guard lock(mutex);
  // operator[] inserts an empty entry. If construction throws, the entry is erased so that a later
  // call tries again instead of finding a null pointer.
  auto& entry = cache[key];
  if (!entry) {
    try {
      entry.reset(new CodePage(std::string(name)));
    } catch (...) {
      cache.erase(key);
      throw;
    }
  }
  // The reference stays valid because successful entries are never erased and std::map does not
  // move its elements.
  return *entry;
}

std::string CodePage::Encode(std::string_view utf8) const {
  // With an ASCII-compatible page, input that is all ASCII is already its own encoding.
  if (asciiCompatible_ && IsAscii(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  EncodeAppend(utf8, out);
  return out;
}

void CodePage::EncodeAppend(std::string_view utf8, std::string& out) const {
  size_t pos = 0;
  while (pos < utf8.size()) {
    if (asciiCompatible_) {
      // A run of US-ASCII goes over as it is.
      size_t end = pos;
      while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80) ++end;
      out.append(utf8.data() + pos, end - pos);
      pos = end;
      if (pos == utf8.size()) break;
    }
    size_t length;
    // An invalid sequence gives the unmappable byte once for its whole maximal subpart; for
    // example, E2 82 yields one byte, not two.
    long cp = DecodeUtf8(utf8, pos, length);
    pos += length;
    char byte = unmappable_;
    if (cp >= 0) {
      // lower_bound lands on the first pair for the code point, which the stable sort made the
      // lowest byte.
      auto it = std::lower_bound(
          encoded_.begin(), encoded_.end(), static_cast<char32_t>(cp),
          [](const std::pair<char32_t, unsigned char>& e, char32_t v) { return e.first < v; });
      if (it != encoded_.end() && it->first == static_cast<char32_t>(cp)) {
        byte = static_cast<char>(it->second);
      }
    }
    out += byte;
  }
}

std::string CodePage::Decode(std::string_view bytes) const {
  if (asciiCompatible_ && IsAscii(bytes)) return std::string(bytes);
  std::string out;
  // Non-ASCII bytes grow when written in UTF-8, so the reserve adds half the input size again.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) out += decoded_[static_cast<unsigned char>(c)];
  return out;
}

std::string ToCodePage(std::string_view utf8, std::string_view codePage) {
  return CodePage::Find(codePage).Encode(utf8);
}

std::string FromCodePage(std::string_view bytes, std::string_view codePage) {
  return CodePage::Find(codePage).Decode(bytes);
}

}  // namespace grd
