#include "service/answer_text.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "web/static_server.h"

namespace grd {

void AppendAnswerUtf8(std::string_view text, const CodePage& codePage, std::string& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t run = pos;
    for (size_t length; run < text.size() && (length = Utf8SequenceLength(text, run)) > 0;) {
      run += length;
    }
    out.append(text.data() + pos, run - pos);
    if (run == text.size()) break;
    out += codePage.Decode(text.substr(run, 1));
    pos = run + 1;
  }
}

std::string AnswerUtf8(std::string_view text, const CodePage& codePage) {
  std::string out;
  out.reserve(text.size());
  AppendAnswerUtf8(text, codePage, out);
  return out;
}

void ToAnswerUtf8(nlohmann::json& value, const CodePage& codePage) {
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    text = AnswerUtf8(text, codePage);
  } else if (value.is_structured()) {
    for (nlohmann::json& item : value) ToAnswerUtf8(item, codePage);
  }
}

std::string AnswerJson(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppendJsonString(std::string_view utf8, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendJsonNumber(std::optional<double> number, std::string& out) {
  if (!number || !std::isfinite(*number)) {
    out += "null";
    return;
  }
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, *number).ptr;
  out.append(text, end);
}

}  // namespace grd
