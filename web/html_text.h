// Encoding outside values for where they land in a generated page.
#pragma once

#include <string>
#include <string_view>

namespace grd {

// Escapes & < > " ' for HTML text and attribute values (single or double quoted).
// Text without those characters comes back unchanged.
std::string EscapeHtml(std::string_view text);

// Escapes text for a JavaScript string literal in single quotes: backslash, quotes, line
// breaks, control characters and "<" (so "</script>" cannot end the script element).
// Text without those characters comes back unchanged.
std::string EscapeJsSingleQuoted(std::string_view text);

// Whether an address from outside may stand as a link target: it starts with "http://" or
// "https://" (any letter case), or it is relative: no ":" before its first "/", "?" or "#", so a
// browser reads no scheme in it. Anything else ("javascript:", "data:", " javascript:") could run
// or show content of its own when clicked.
bool IsWebLinkAddress(std::string_view address);

// UTF-8 text with its letters in upper case: ASCII and the Latin letters of the Windows ANSI code
// pages (what the pages' code pages can hold); every other character as it stands.
std::string UpperCaseLatin(std::string_view utf8);

}  // namespace grd
