/*
 * Reads and writes the JSON that keeps readings. ReadValueTokens splits a readings row's vals into
 * views of its raw tokens. JsonStringText and JsonNumberValue turn those tokens into text and
 * numbers the way SQLite reads them. EncodeBlock packs one thing's readings from an hour on into a
 * single block, and BlockReader walks such a block back with one shared cursor, pos_. The
 * constructor reads the field names and widths. After that, each Next is followed by at most one
 * Values or Whole. A later Next skips any slots that were left unread.
 */
#include "history/history_blocks.h"

#include <algorithm>
#include <charconv>

#include "platform/json_text.h"

namespace grd {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns -1 for any character that is not a hex digit, so callers can reject the whole escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at text[at], or -1.
int32_t Hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int32_t value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return -1;
    // For example, "00e9" gives 0*16+0, then 0, then 14, then 14*16+9 = 233.
    value = value * 16 + digit;
  }
  return value;
}

// The length of the JSON string token at text[at] (quotes included), as SQLite's parser takes
// one: no raw control characters, known escapes only; 0 when there is none.
size_t StringLength(std::string_view text, size_t at) {
  if (at >= text.size() || text[at] != '"') return 0;
  for (size_t i = at + 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The length counts both quotes, so "ab" at 0 is 4. The caller uses this as both the token's
    // size and the step past it.
    if (c == '"') return i + 1 - at;
    // A raw byte below 0x20 makes the token invalid, not merely odd.
    if (c < 0x20) return 0;
    if (c != '\\') continue;
    if (++i >= text.size()) return 0;
    switch (text[i]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        if (Hex4(text, i + 1) < 0) return 0;
        i += 4;
        break;
      default:
        return 0;
    }
  }
  // Running out of text before a closing quote means there is no token.
  return 0;
}

// The length of the JSON number token at text[at]: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?;
// 0 when there is none.
size_t NumberLength(std::string_view text, size_t at) {
  size_t i = at;
  auto digits = [&] {
    const size_t start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i >= text.size() || !IsDigit(text[i])) return 0;
  // A leading zero may not be followed by another digit, so "012" gives 0 while "0.5" gives 3.
  if (text[i] == '0') {
    ++i;
    // The check after an integer part only looks at the next character: "1.5x" gives 3 and leaves
    // the "x" to the caller.
    if (i < text.size() && IsDigit(text[i])) return 0;
  } else {
    digits();
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    // A point needs at least one digit after it, so "1." gives 0. An exponent likewise needs
    // digits, so "1e+" gives 0.
    if (digits() == 0) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i - at;
}

void SkipSpace(std::string_view text, size_t& at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
}

// Skips leading blanks and then consumes c only when it is there. On false, at is still left past
// the blanks.
bool Take(std::string_view text, size_t& at, char c) {
  SkipSpace(text, at);
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Writes one to four bytes depending on the code's size; for example 0xe9 becomes 0xc3 0xa9.
void AppendUtf8(uint32_t code, std::string& out) {
  if (code <= 0x7f) {
    out += static_cast<char>(code);
  } else if (code <= 0x7ff) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code <= 0xffff) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

void AppendInteger(int64_t value, std::string& out) {
  // The longest int64 text is 20 characters including the sign, so 24 bytes always fit.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The text of a number right-aligned with spaces to width.
bool IsPadded(std::string_view text, std::string_view number, size_t width) {
  // The text must be exactly max(width, number size) long, end with the number, and have only
  // spaces before it. So with width 6, "  2.45" matches "2.45". With width 0, only a text equal to
  // the number matches.
  const size_t size = std::max(width, number.size());
  if (text.size() != size || text.substr(size - number.size()) != number) return false;
  return text.find_first_not_of(' ') == size - number.size();
}

const StoredValue* ValueOf(const StoredReading& reading, const std::string& field) {
  for (const StoredValue& value : reading.values) {
    // Returns the first value with that field; EncodeBlock's callers keep each field to one value
    // per reading.
    if (value.field == field) return &value;
  }
  return nullptr;
}

}  // namespace

// The tokens are views into json, so json must outlive values. Field and text tokens keep their
// quotes.
bool ReadValueTokens(std::string_view json, std::vector<ValueTokens>& values) {
  values.clear();
  size_t at = 0;
  if (!Take(json, at, '{')) return false;
  SkipSpace(json, at);
  // An empty object is accepted and gives no values.
  if (at < json.size() && json[at] == '}') {
    ++at;
  } else {
    for (;;) {
      ValueTokens value;
      SkipSpace(json, at);
      size_t length = StringLength(json, at);
      if (length == 0) return false;
      value.field = json.substr(at, length);
      at += length;
      if (!Take(json, at, ':') || !Take(json, at, '[')) return false;
      SkipSpace(json, at);
      length = StringLength(json, at);
      if (length == 0) return false;
      value.text = json.substr(at, length);
      at += length;
      if (!Take(json, at, ',')) return false;
      SkipSpace(json, at);
      // The literal null stands in the number slot; it is kept as the token "null".
      length = json.substr(at, 4) == "null" ? 4 : NumberLength(json, at);
      if (length == 0) return false;
      value.number = json.substr(at, length);
      at += length;
      if (!Take(json, at, ']')) return false;
      values.push_back(value);
      // After each member there must be either '}' or ',', so a trailing comma before '}' fails.
      if (Take(json, at, '}')) break;
      if (!Take(json, at, ',')) return false;
    }
  }
  SkipSpace(json, at);
  // Anything but blanks after the object rejects the whole row.
  return at == json.size();
}

bool JsonStringText(std::string_view token, std::string& text) {
  text.clear();
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
  const std::string_view inner = token.substr(1, token.size() - 2);
  // Without escapes, the text between the quotes is taken as it is.
  if (inner.find('\\') == std::string_view::npos) {
    text.assign(inner);
    return true;
  }
  // As SQLite reads the escapes: a \u0000 ends the text.
  for (size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c != '\\') {
      text += c;
      continue;
    }
    // A backslash as the last character is an error.
    if (++i >= inner.size()) return false;
    switch (inner[i]) {
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'u': {
        int32_t code = Hex4(inner, i + 1);
        if (code < 0) return false;
        i += 4;
        if (code == 0) return true;
        if ((code & 0xfc00) == 0xd800 && i + 6 < inner.size() && inner.substr(i + 1, 2) == "\\u") {
          const int32_t low = Hex4(inner, i + 3);
          if (low >= 0 && (low & 0xfc00) == 0xdc00) {
            code = ((code & 0x3ff) << 10) + (low & 0x3ff) + 0x10000;
            i += 6;
          }
        }
        AppendUtf8(static_cast<uint32_t>(code), text);
        break;
      }
      default:
        text += inner[i];
    }
  }
  return true;
}

double JsonNumberValue(std::string_view token) {
  // Up to 15 digits, at most one point: the digits as a whole number, divided by the power of ten
  // of the digits after the point. Both are exact, so the one division rounds as from_chars does.
  static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  {
    const bool negative = !token.empty() && token.front() == '-';
    uint64_t digits = 0;
    int count = 0;
    int after = -1;  // digits after the point; -1: no point
    bool simple = true;
    // The loop stops at the first character that rules out the fast path.
    for (size_t i = negative ? 1 : 0; i < token.size() && simple; ++i) {
      const char c = token[i];
      if (IsDigit(c)) {
        // A sixteenth digit turns the fast path off, since more digits may not fit a double
        // exactly.
        simple = ++count <= 15;
        digits = digits * 10 + static_cast<uint64_t>(c - '0');
        if (after >= 0) ++after;
      } else if (c == '.' && after < 0) {
        after = 0;
      } else {
        simple = false;
      }
    }
    if (simple && count > 0) {
      if (after < 0) {  // a whole number reads through a 64-bit integer: "-0" is 0
        const auto whole = static_cast<int64_t>(digits);
        return static_cast<double>(negative ? -whole : whole);
      }
      // For example, "2.45" gives digits 245 and after 2, and 245 / 100 yields 2.45.
      const double value = static_cast<double>(digits) / kTens[after];
      return negative ? -value : value;
    }
  }
  const char* first = token.data();
  const char* last = first + token.size();
  // With no point or exponent, a number that fits int64 reads through it; a longer one falls
  // through to the double parse.
  if (token.find_first_of(".eE") == std::string_view::npos) {
    int64_t whole = 0;
    const auto [end, error] = std::from_chars(first, last, whole);
    if (error == std::errc() && end == last) return static_cast<double>(whole);
  }
  double value = 0;
  // When from_chars fails, value is left at 0.
  std::from_chars(first, last, value);
  return value;
}

size_t EncodeBlock(int64_t hour, const std::vector<StoredReading>& readings, std::string& out) {
  std::vector<std::string> fields;
  for (const StoredReading& reading : readings) {
    for (const StoredValue& value : reading.values) fields.push_back(value.field);
  }
  // The fields are sorted and made unique, so every reading's slots follow one order.
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  // A field's width: that of the first text that is its number right-aligned with spaces.
  std::vector<size_t> widths(fields.size(), 0);
  // The width comes from the first reading whose text is longer than its number and is that number
  // padded with spaces. A width of 0 lets only an unpadded text use the string form.
  for (size_t f = 0; f < fields.size(); ++f) {
    for (const StoredReading& reading : readings) {
      const StoredValue* value = ValueOf(reading, fields[f]);
      if (value != nullptr && !value->number.empty() && value->text.size() > value->number.size() &&
          IsPadded(value->text, value->number, value->text.size())) {
        widths[f] = value->text.size();
        break;
      }
    }
  }
  out.clear();
  out += "{\"f\":[";
  for (size_t f = 0; f < fields.size(); ++f) {
    if (f > 0) out += ',';
    AppendJsonString(fields[f], out);
  }
  out += "],\"p\":[";
  for (size_t f = 0; f < fields.size(); ++f) {
    if (f > 0) out += ',';
    AppendInteger(static_cast<int64_t>(widths[f]), out);
  }
  out += "],\"r\":[";
  size_t rows = 0;
  const int64_t start = hour * 3600;
  for (size_t r = 0; r < readings.size(); ++r) {
    const StoredReading& reading = readings[r];
    if (r > 0) out += ',';
    out += '[';
    // The offset is signed, so a reading before the hour is written as negative seconds.
    AppendInteger(reading.reported - start, out);
    out += ',';
    AppendInteger(reading.cycle - reading.reported, out);
    // Lacking fields become false only when a later value follows; lacks after a reading's last
    // value are not written.
    size_t absent = 0;  // fields lacking since the last value written
    for (size_t f = 0; f < fields.size(); ++f) {
      const StoredValue* value = ValueOf(reading, fields[f]);
      if (value == nullptr) {
        ++absent;
        continue;
      }
      for (; absent > 0; --absent) out += ",false";
      out += ',';
      // This counts values written, not readings.
      ++rows;
      if (value->number.empty()) {
        out += '[';
        AppendJsonString(value->text, out);
        out += ']';
      } else if (IsPadded(value->text, value->number, widths[f])) {
        out += '"';
        out += value->number;
        out += '"';
      } else {
        out += '[';
        AppendJsonString(value->text, out);
        out += ',';
        out += value->number;
        out += ']';
      }
    }
    out += ']';
  }
  out += "]}";
  return rows;
}

// Only the exact spacing EncodeBlock writes is accepted. json_ is a view, so the caller keeps the
// buffer alive while reading.
BlockReader::BlockReader(std::string_view json, int64_t hour)
    : json_(json), hourStart_(hour * 3600) {
  auto expect = [&](std::string_view text) {
    // Fail throws, so a mismatch never advances pos_.
    if (json_.substr(pos_, text.size()) != text) Fail();
    pos_ += text.size();
  };
  expect("{\"f\":[");
  std::string field;
  while (pos_ < json_.size() && json_[pos_] != ']') {
    if (!fields_.empty()) expect(",");
    const size_t length = StringLength(json_, pos_);
    if (length == 0 || !JsonStringText(json_.substr(pos_, length), field)) Fail();
    fields_.push_back(field);
    pos_ += length;
  }
  expect("],\"p\":[");
  while (pos_ < json_.size() && json_[pos_] != ']') {
    if (!widths_.empty()) expect(",");
    size_t width = 0;
    const auto [end, error] =
        std::from_chars(json_.data() + pos_, json_.data() + json_.size(), width);
    if (error != std::errc()) Fail();
    pos_ = static_cast<size_t>(end - json_.data());
    widths_.push_back(width);
  }
  // Every field needs a width, because Slot indexes widths_ by field.
  if (widths_.size() != fields_.size()) Fail();
  // After this, pos_ is at the first reading or at the ']' that closes an empty list.
  expect("],\"r\":[");
}

void BlockReader::Fail() const { throw BlockMalformed(); }

bool BlockReader::Next() {
  // Unread slots are skipped so that pos_ reaches the ']' ending this reading.
  if (inReading_) {
    inReading_ = false;
    while (MoreSlots()) SkipSlot();
  }
  if (pos_ >= json_.size()) Fail();
  // The ']' ending the reading list is not consumed, so further calls keep returning false.
  if (json_[pos_] == ']') return false;
  if (!first_) {
    if (json_[pos_] != ',') Fail();
    ++pos_;
  }
  first_ = false;
  if (pos_ >= json_.size() || json_[pos_] != '[') Fail();
  ++pos_;
  int64_t seconds = 0;
  int64_t after = 0;
  const char* end = json_.data() + json_.size();
  auto parsed = std::from_chars(json_.data() + pos_, end, seconds);
  // The seconds must be followed by a comma and the cycle offset. pos_ then sits before the first
  // slot's comma, or before the reading's ']'.
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ',') Fail();
  parsed = std::from_chars(parsed.ptr + 1, end, after);
  if (parsed.ec != std::errc()) Fail();
  pos_ = static_cast<size_t>(parsed.ptr - json_.data());
  reported_ = hourStart_ + seconds;
  cycle_ = reported_ + after;
  inReading_ = true;
  return true;
}

bool BlockReader::MoreSlots() {
  if (pos_ >= json_.size()) Fail();
  // Consumes one character: ',' before a slot or ']' closing the reading.
  const char c = json_[pos_++];
  if (c == ',') return true;
  if (c != ']') Fail();
  return false;
}

bool BlockReader::Slot(size_t field) {
  if (pos_ >= json_.size()) Fail();
  const char c = json_[pos_];
  if (c == '"') {
    // A number as a string: its text right-aligned to the field's width.
    size_t length = NumberLength(json_, pos_ + 1);
    // The number must be followed by a closing quote inside the text.
    if (length == 0 || pos_ + 1 + length >= json_.size() || json_[pos_ + 1 + length] != '"') {
      Fail();
    }
    numberToken_ = json_.substr(pos_ + 1, length);
    number_ = JsonNumberValue(numberToken_);
    pos_ += length + 2;
    const size_t width = widths_[field];
    // For example, token "2.45" with width 6 gives two spaces and then "2.45". A width at or below
    // the token's length adds no spaces.
    text_.assign(width > length ? width - length : 0, ' ');
    text_ += numberToken_;
    return true;
  }
  if (c == '[') {
    ++pos_;
    size_t length = StringLength(json_, pos_);
    if (length == 0 || !JsonStringText(json_.substr(pos_, length), text_)) Fail();
    pos_ += length;
    if (pos_ >= json_.size()) Fail();
    // A [text] slot leaves no number from an earlier slot behind.
    number_.reset();
    if (json_[pos_] == ',') {
      ++pos_;
      length = NumberLength(json_, pos_);
      if (length == 0) Fail();
      numberToken_ = json_.substr(pos_, length);
      number_ = JsonNumberValue(numberToken_);
      pos_ += length;
    }
    if (pos_ >= json_.size() || json_[pos_] != ']') Fail();
    ++pos_;
    return true;
  }
  if (json_.substr(pos_, 5) != "false") Fail();
  pos_ += 5;
  return false;
}

void BlockReader::SkipSlot() {
  if (pos_ >= json_.size()) Fail();
  const char c = json_[pos_];
  size_t length = 0;
  if (c == '"') {
    // The string form is skipped as a plain string token; its number is not checked.
    length = StringLength(json_, pos_);
  } else if (c == '[') {
    const size_t text = StringLength(json_, pos_ + 1);
    size_t at = pos_ + 1 + text;
    if (text == 0 || at >= json_.size()) Fail();
    if (json_[at] == ',') {
      const size_t number = NumberLength(json_, at + 1);
      if (number == 0) Fail();
      at += 1 + number;
    }
    if (at >= json_.size() || json_[at] != ']') Fail();
    length = at + 1 - pos_;
  } else if (json_.substr(pos_, 5) == "false") {
    length = 5;
  }
  if (length == 0) Fail();
  pos_ += length;
}

StoredReading BlockReader::Whole() {
  StoredReading reading;
  reading.reported = reported_;
  reading.cycle = cycle_;
  // Once the values have been read, or before any Next, only the times are returned.
  if (!inReading_) return reading;
  inReading_ = false;
  for (size_t field = 0; MoreSlots(); ++field) {
    // More slots than fields means the block was not written by EncodeBlock.
    if (field >= fields_.size()) Fail();
    if (!Slot(field)) continue;
    reading.values.push_back(
        {fields_[field], text_, number_ ? std::string(numberToken_) : std::string()});
  }
  return reading;
}

}  // namespace grd
