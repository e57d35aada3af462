/*
 * Recognizes the two query shapes by splitting the text into tokens and matching their sequence.
 * After one trailing ";" is dropped, the sequence must be four tokens for a plain select or seven
 * with ORDER BY; any other text yields nothing. For example, "select * from [Log] order by Id"
 * gives table "Log" and order field "Id".
 */
#include "stations/query_text.h"

#include <vector>

namespace grd {
namespace {

struct Token {
  std::string text;
  bool quoted = false;  // a name written as [name] or "name"
};

bool IsNameChar(char c) {
  // Bytes 0x80 and above count as name characters, so UTF-8 names pass as words without being
  // decoded.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Words, quoted names and the single characters "*" and ";"; nothing on any other character.
std::optional<std::vector<Token>> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '*' || c == ';') {
      tokens.push_back({std::string(1, c)});
      ++i;
    } else if (c == '[' || c == '"') {
      const char close = c == '[' ? ']' : '"';
      const size_t end = text.find(close, i + 1);
      // An unclosed quote or an empty name ([] or "") rejects the whole text; a closing character
      // cannot appear inside the name.
      if (end == std::string_view::npos || end == i + 1) return std::nullopt;
      tokens.push_back({std::string(text.substr(i + 1, end - i - 1)), true});
      i = end + 1;
    } else if (IsNameChar(c)) {
      size_t end = i;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      tokens.push_back({std::string(text.substr(i, end - i))});
      i = end;
    } else {
      return std::nullopt;
    }
  }
  return tokens;
}

bool IsKeyword(const Token& token, std::string_view keyword) {
  if (token.quoted || token.text.size() != keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    char c = token.text[i];
    // Only ASCII letters are folded, so the keyword argument must be given in upper case.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != keyword[i]) return false;
  }
  return true;
}

bool IsName(const Token& token) {
  // A quoted token is always a name, so [FROM] can name a table while a bare FROM cannot.
  if (token.quoted) return true;
  return token.text != "*" && token.text != ";" && !IsKeyword(token, "ORDER") &&
         !IsKeyword(token, "BY") && !IsKeyword(token, "FROM") && !IsKeyword(token, "SELECT");
}

}  // namespace

std::optional<TableQuery> ParseTableQuery(std::string_view query) {
  std::optional<std::vector<Token>> tokens = Tokenize(query);
  if (!tokens) return std::nullopt;
  // Only one unquoted ";" is dropped, so "SELECT * FROM T;;" keeps a ";" and fails the length
  // check.
  if (!tokens->empty() && !tokens->back().quoted && tokens->back().text == ";") tokens->pop_back();
  const std::vector<Token>& t = *tokens;
  if (t.size() < 4 || !IsKeyword(t[0], "SELECT") || t[1].quoted || t[1].text != "*" ||
      !IsKeyword(t[2], "FROM") || !IsName(t[3])) {
    return std::nullopt;
  }
  TableQuery result{t[3].text, {}};
  if (t.size() == 4) return result;
  if (t.size() == 7 && IsKeyword(t[4], "ORDER") && IsKeyword(t[5], "BY") && IsName(t[6])) {
    result.orderBy = t[6].text;
    return result;
  }
  return std::nullopt;
}

}  // namespace grd
