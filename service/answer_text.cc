/*
 * Outside text becomes UTF-8 for the answers: valid UTF-8 runs are kept as they are, and each
 * other byte is decoded through the site's code page. The same conversion is applied to every
 * string value of a JSON tree, and the JSON and number writers cannot fail on bad bytes.
 * HostPathMask gathers the site's host folders once, longest first. It then scans a text from
 * slash to slash, replacing a known folder with an ellipsis or cutting any other host path down to
 * its last name.
 */
#include "service/answer_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/site_settings.h"
#include "web/static_server.h"

namespace grd {
namespace {

// The UTF-8 bytes of the ellipsis that stands in for a removed folder.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Where a host path may begin: at the start, or after a blank or an opening mark.
bool StartsWord(std::string_view text, size_t pos) {
  if (pos == 0) return true;
  const char before = text[pos - 1];
  return before == ' ' || before == '\t' || before == '\r' || before == '\n' || before == '(' ||
         before == '[' || before == '"' || before == '\'' || before == '=' || before == '<';
}

// Where a path ends: a blank, a closing mark, or ": " as in "file: cause".
bool EndsPath(std::string_view text, size_t pos) {
  if (pos >= text.size()) return true;
  const char c = text[pos];
  // A colon ends a path only at the end of the text or before a blank, so "/a/x: not found" ends
  // at "x" while "/a:b" stays one word.
  if (c == ':') return pos + 1 == text.size() || text[pos + 1] == ' ';
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == ')' ||
         c == ']' || c == ',' || c == ';' || c == '>';
}

void AddFolder(const std::filesystem::path& folder, std::vector<std::string>& folders) {
  // Empty and relative folders are dropped. Each folder is added twice, as written (normalised)
  // and with links resolved. A form that fails or that reduces to "" (such as "/" once its
  // trailing slash is stripped) is skipped.
  if (folder.empty() || !folder.is_absolute()) return;
  std::error_code error;
  for (const std::filesystem::path& form :
       {folder.lexically_normal(), std::filesystem::weakly_canonical(folder, error)}) {
    std::string text = form.string();
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (!text.empty()) folders.push_back(std::move(text));
  }
}

}  // namespace

void AppendAnswerUtf8(std::string_view text, const CodePage& codePage, std::string& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t run = pos;
    // Advances over whole sequences for as long as Utf8SequenceLength accepts one (returns more
    // than zero); the byte where it stops starts no sequence it accepts.
    for (size_t length; run < text.size() && (length = Utf8SequenceLength(text, run)) > 0;) {
      run += length;
    }
    out.append(text.data() + pos, run - pos);
    // The rest of the text was valid, so nothing is left to decode.
    if (run == text.size()) break;
    // Exactly one byte goes through the code page, and the scan resumes after it: "LG\xE9" copies
    // "LG", then decodes "\xE9" on its own.
    out += codePage.Decode(text.substr(run, 1));
    pos = run + 1;
  }
}

std::string AnswerUtf8(std::string_view text, const CodePage& codePage) {
  std::string out;
  // Only a guess at the size: a decoded byte can take up to three bytes in UTF-8.
  out.reserve(text.size());
  AppendAnswerUtf8(text, codePage, out);
  return out;
}

void ToAnswerUtf8(nlohmann::json& value, const CodePage& codePage) {
  if (value.is_string()) {
    std::string& text = value.get_ref<std::string&>();
    // Converted in place. Iterating an object visits only its values, so object keys are left as
    // they are.
    text = AnswerUtf8(text, codePage);
  } else if (value.is_structured()) {
    for (nlohmann::json& item : value) ToAnswerUtf8(item, codePage);
  }
}

std::string AnswerJson(const nlohmann::json& value, int indent) {
  // ensure_ascii is off, so characters are kept as UTF-8 rather than escaped. The replace handler
  // turns bytes that are not valid UTF-8 into U+FFFD instead of throwing.
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppendJsonNumber(std::optional<double> number, std::string& out) {
  if (!number || !std::isfinite(*number)) {
    out += "null";
    return;
  }
  // The shortest to_chars form of a double fits well within 32 characters. NaN and infinities are
  // written as null, because JSON has no spelling for them.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, *number).ptr;
  out.append(text, end);
}

HostPathMask::HostPathMask(const SiteSettings& settings) {
  std::vector<std::filesystem::path> folders;
  // Only each drive's folder is kept; the drive letters play no part in the masking.
  for (const auto& [letter, folder] : settings.drives) folders.push_back(folder);
  *this = HostPathMask(settings.siteFile, folders);
}

HostPathMask::HostPathMask(const std::filesystem::path& siteFile,
                           const std::vector<std::filesystem::path>& folders) {
  std::error_code error;
  // A relative site file is made absolute against the current folder before its folder is taken.
  if (!siteFile.empty())
    AddFolder(std::filesystem::absolute(siteFile, error).parent_path(), folders_);
  for (const std::filesystem::path& folder : folders) AddFolder(folder, folders_);
  // Longer folders come first, so "/srv/a/b" is tried before "/srv/a". Equal lengths are ordered
  // by text, so duplicates sit next to each other and unique can drop them.
  std::sort(folders_.begin(), folders_.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  folders_.erase(std::unique(folders_.begin(), folders_.end()), folders_.end());
}

std::string HostPathMask::operator()(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // Text up to the next slash is copied unchanged; a path can start only at a slash.
    const size_t slash = text.find('/', pos);
    if (slash == std::string_view::npos) break;
    out.append(text.data() + pos, slash - pos);
    pos = slash;
    if (!StartsWord(text, slash) || EndsPath(text, slash + 1) || text[slash + 1] == '/') {
      out += '/';
      ++pos;
      continue;
    }
    // A folder matches only as a whole name, so "/srv/x" matches "/srv/x/y" and "/srv/x: cause"
    // but not "/srv/xy".
    const auto known = std::find_if(folders_.begin(), folders_.end(), [&](const std::string& f) {
      return text.compare(slash, f.size(), f) == 0 &&
             (slash + f.size() == text.size() || text[slash + f.size()] == '/' ||
              EndsPath(text, slash + f.size()));
    });
    if (known != folders_.end()) {
      out += kEllipsis;  // what follows is the path below the site's folder
      // Only the folder is skipped. The rest, such as "/log/x.mdb", is copied by the next rounds,
      // because its slashes now follow a letter and do not start a word.
      pos = slash + known->size();
      continue;
    }
    size_t end = slash + 1;
    while (!EndsPath(text, end)) ++end;
    std::string_view path = text.substr(slash, end - slash);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // A path of the host begins with one of its top folders ("/srv", "/tmp"); "/api/state" and
    // "/health" name none.
    std::error_code error;
    // The path needs a second name, and its first name must be a folder on this host. So
    // "/tmp/a/b.txt" reads "…/b.txt", while "/health" (a single name) and "/api/state" (no "/api"
    // folder here) stay as they are.
    if (path.rfind('/') > 0 &&
        std::filesystem::is_directory(std::string(path.substr(0, path.find('/', 1))), error)) {
      out += kEllipsis;
      path = path.substr(path.rfind('/'));
    }
    out += path;
    pos = end;
  }
  // Copies whatever follows the last slash.
  if (pos < text.size()) out.append(text.data() + pos, text.size() - pos);
  return out;
}

}  // namespace grd
