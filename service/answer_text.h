// Text from outside (list fields, file names, the activity log, problems) as the hub's JSON answers
// carry it: always valid UTF-8, and without the host's own paths.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "platform/json_text.h"

namespace grd {

struct SiteSettings;

// Appends `text` as UTF-8: a valid UTF-8 sequence stays as it is (the store keeps UTF-8, and lists
// imported from Access hold it), and every other byte is a character of the site's code page, in
// which hand-kept lists are written ("LG\xE9" in windows-1252 is "LGé"); a byte that stands for
// no character there becomes U+FFFD.
void AppendAnswerUtf8(std::string_view text, const CodePage& codePage, std::string& out);
std::string AnswerUtf8(std::string_view text, const CodePage& codePage);

// Every string of `value`, at any depth, through AnswerUtf8.
void ToAnswerUtf8(nlohmann::json& value, const CodePage& codePage);

// The JSON text of an answer whose strings went through AnswerUtf8. Should one have escaped it, its
// invalid bytes become U+FFFD rather than failing the answer.
std::string AnswerJson(const nlohmann::json& value, int indent = -1);

// Appends the number in its shortest form that reads back the same; null for none, or one that
// is not finite.
void AppendJsonNumber(std::optional<double> number, std::string& out);

// Masks the host's paths in a text meant for an answer (the activity log, problems): a host folder
// of the site (the site file's folder, a drive's folder, as written and with links resolved)
// becomes "…", so "/srv/grd-hub/e/log/x.mdb" reads "…/log/x.mdb" and the site file
// "…/grd-hub.toml"; any other absolute path of the host (a word that starts with "/", then a top
// folder of the host and more) is cut to "…/" and its last name. Windows-form paths are the
// system's own and stay, and so do URLs and paths such as "/api/state".
class HostPathMask {
 public:
  HostPathMask() = default;
  explicit HostPathMask(const SiteSettings& settings);
  HostPathMask(const std::filesystem::path& siteFile,
               const std::vector<std::filesystem::path>& folders);

  std::string operator()(std::string_view text) const;

 private:
  std::vector<std::string> folders_;  // longest first, without a trailing "/"
};

}  // namespace grd
