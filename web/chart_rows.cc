#include "web/chart_rows.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/patterns.h"
#include "platform/text_lines.h"
#include "web/html_text.h"
#include "web/logger_graphs.h"

namespace grd {
namespace {

// A plain decimal of at most 15 significant digits and a moderate length, divided by 100 by
// moving its point. Any such decimal reads as a double that its 15 digits give back, and the
// division moves the double by less than the last of them can show, so this writes what the
// division of the double would. False for any other text.
bool AppendShiftedDecimal(std::string_view text, std::string& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  char digits[32];
  int count = 0;
  int wholeDigits = -1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (count == static_cast<int>(sizeof digits)) return false;
      digits[count++] = c;
    } else if (c == '.' && wholeDigits < 0) {
      wholeDigits = count;
    } else {
      return false;
    }
  }
  if (count == 0) return false;
  if (wholeDigits < 0) wholeDigits = count;
  int first = 0;
  while (first < count && digits[first] == '0') ++first;
  if (first == count) {
    out += '0';
    return true;
  }
  int last = count;
  while (digits[last - 1] == '0') --last;
  if (last - first > 15) return false;
  AppendPlainDecimal(negative, std::string_view(digits + first, static_cast<size_t>(last - first)),
                     wholeDigits - 1 - first - 2, out);
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool AppendChartValue(std::string_view field, std::string& out) {
  const size_t mark = out.size();
  if (AppendShiftedDecimal(TrimBlanks(field), out)) return true;
  out.resize(mark);
  const std::optional<double> value = ParseNumberText(field);
  if (!value || !std::isfinite(*value / 100)) return false;
  out += DecimalText(*value / 100);
  return true;
}

// Bytes that stand for themselves in every ANSI code page and need no escape in a JavaScript
// string in single quotes.
bool IsPlainLabel(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '\\' && c != '\'' && c != '"' && c != '<';
  });
}

}  // namespace

bool AppendChartDataRow(std::string_view line, const CodePage& codePage, std::string& out) {
  const size_t first = line.find(';');
  if (first == std::string_view::npos) return false;
  const size_t second = line.find(';', first + 1);
  if (second == std::string_view::npos) return false;
  const size_t third = line.find(';', second + 1);
  if (third == std::string_view::npos) return false;

  const size_t mark = out.size();
  out += "['";
  // The label: "date time", from the bytes before the second ";" with the first as a blank.
  const std::string_view date = line.substr(0, first);
  const std::string_view time = line.substr(first + 1, second - first - 1);
  if (IsPlainLabel(date) && IsPlainLabel(time)) {
    out += date;
    out += ' ';
    out += time;
  } else {
    std::string label = codePage.Decode(date);
    label += ' ';
    label += codePage.Decode(time);
    out += EscapeJsSingleQuoted(label);
  }
  out += "', ";
  const size_t valueAt = out.size();
  if (!AppendChartValue(line.substr(second + 1, third - second - 1), out)) {
    out.resize(mark);
    return false;
  }
  const size_t valueLength = out.size() - valueAt;
  out += ", ";
  // Room first, so that the value is copied from where it stays.
  out.reserve(out.size() + valueLength + 4);
  out.append(out.data() + valueAt, valueLength);
  out += ", ],";
  return true;
}

std::optional<std::string> ChartValueText(std::string_view pressureField) {
  std::string out;
  if (!AppendChartValue(pressureField, out)) return std::nullopt;
  return out;
}

std::optional<std::string> ChartDataRow(std::string_view line, std::string_view codePage) {
  std::string row;
  if (!AppendChartDataRow(line, CodePage::Find(codePage), row)) return std::nullopt;
  return row;
}

ChartRowStream::ChartRowStream() : read_(new char[kBlock]) {}

void ChartRowStream::Row(std::string_view line, const CodePage& codePage) {
  if (AppendChartDataRow(line, codePage, rows_)) rows_ += "\r\n";
}

void ChartRowStream::Hand(std::string_view utf8, const CodePage& codePage, const Sink& sink) {
  if (utf8.empty()) return;
  page_.clear();
  codePage.EncodeAppend(utf8, page_);
  sink(page_);
  handed_ += page_.size();
}

void ChartRowStream::Whole(off_t exportOffset, const CodePage& codePage, const Sink& sink) {
  wholeLinesEnd_ = exportOffset;
  wholeRows_ = rows_.size();
  // Rows are valid UTF-8 each, so a block of them converts as they would one by one.
  if (rows_.size() >= kBlock) {
    Hand(rows_, codePage, sink);
    rows_.clear();
    wholeRows_ = 0;
  }
}

bool ChartRowStream::Convert(int fd, off_t from, off_t to, const CodePage& codePage,
                             const Sink& sink) {
  line_.clear();
  rows_.clear();
  wholeRows_ = 0;
  handed_ = 0;
  wholeLinesEnd_ = from;
  wholeLinesPageBytes_ = 0;

  bool inLine = false;   // bytes of a line without its ending yet are in line_
  bool afterCr = false;  // the last byte read ended a line at a CR: an LF next belongs to it
  for (off_t at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<off_t>(to - at, kBlock));
    ssize_t got;
    do {
      got = ::pread(fd, read_.get(), want, at);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    if (got == 0) break;  // shorter than it was: the lines end here
    const char* bytes = read_.get();
    const size_t size = static_cast<size_t>(got);
    size_t i = 0;
    if (afterCr) {
      afterCr = false;
      if (bytes[0] == '\n') i = 1;
      Whole(at + static_cast<off_t>(i), codePage, sink);
    }
    while (i < size) {
      const char* cr = static_cast<const char*>(std::memchr(bytes + i, '\r', size - i));
      const size_t end = cr != nullptr ? static_cast<size_t>(cr - bytes) : size;
      if (inLine || cr == nullptr) {
        // Past the cap a line is only walked to its end, not kept.
        if (line_.size() < kLineCap) {
          line_.append(bytes + i, std::min(end - i, kLineCap - line_.size()));
        }
        inLine = true;
        if (cr == nullptr) break;
        Row(line_, codePage);
        line_.clear();
        inLine = false;
      } else {
        Row(std::string_view(bytes + i, std::min(end - i, kLineCap)), codePage);
      }
      i = end + 1;
      if (i == size) {
        afterCr = true;
      } else {
        if (bytes[i] == '\n') ++i;
        Whole(at + static_cast<off_t>(i), codePage, sink);
      }
    }
    at += got;
  }
  // A last line without an ending counts as a line, but it may not be whole yet.
  if (inLine) Row(line_, codePage);
  Hand(std::string_view(rows_).substr(0, wholeRows_), codePage, sink);
  wholeLinesPageBytes_ = handed_;
  Hand(std::string_view(rows_).substr(wholeRows_), codePage, sink);
  rows_.clear();
  return true;
}

}  // namespace grd
