/*
 * Escapes outside text for HTML, for single-quoted JavaScript strings, and upper-cases it, each by
 * copying the input byte by byte into a new string and replacing only the bytes that need it. It
 * also decides whether an address may stand as a link. UTF-8 sequences are matched by their raw
 * bytes.
 */
#include "web/html_text.h"

#include <cstdio>

#include "platform/paths.h"

namespace grd {

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool IsWebLinkAddress(std::string_view address) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (EqualsIgnoringCase(address.substr(0, scheme.size()), scheme)) return true;
  }
  // With no scheme prefix, the address passes only when a ":" is absent or comes after a "/", "?"
  // or "#": "a/b:c" passes (slash at 1, colon at 3), "javascript:x" fails.
  const size_t colon = address.find(':');
  return colon == std::string_view::npos || address.find_first_of("/?#") < colon;
}

std::string EscapeJsSingleQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // U+2028 and U+2029 end a line inside older JavaScript string literals.
    if (c == '\xE2' && text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\x3C";
        break;
      default:
        // Remaining control bytes become two-digit hex escapes, e.g. byte 0x01 becomes "\x01".
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string UpperCaseLatin(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      continue;
    }
    // At the last byte, next is 0, so a trailing lead byte is copied as it stands.
    const unsigned char next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    // Lower-case letters C3 A0..C3 BE sit 0x20 above their capitals in the second byte: é (C3 A9)
    // becomes É (C3 89).
    if (c == 0xC3 && next >= 0xA0 && next <= 0xBE && next != 0xB7) {  // U+00E0..U+00FE but ÷
      out += static_cast<char>(c);
      out += static_cast<char>(next - 0x20);
      ++i;
    } else if (c == 0xC3 && next == 0xBF) {  // ÿ -> Ÿ U+0178
      out += "\xC5\xB8";
      ++i;
    } else if (c == 0xC5 && (next == 0x93 || next == 0xA1 || next == 0xBE)) {  // œ š ž
      out += static_cast<char>(c);
      out += static_cast<char>(next - 1);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace grd
