// The site file "grd-hub.toml": the site constants (folders, public address, drive table, names,
// code page, web server, browser, panel jitter), each defaulting to the system's own value.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/alarm_settings.h"
#include "alarms/notify/notify_channel.h"
#include "history/history_settings.h"
#include "platform/paths.h"
#include "platform/patterns.h"

namespace grd {

inline constexpr char kSiteFileName[] = "grd-hub.toml";

struct SiteSettings {
  // Windows-form folders: the rules on their leading characters hold on the text as written.
  std::string appFolder = R"(E:\dropbox\pusat\program\grd-hub)";
  std::string workDir = R"(e:\log)";                 // WorkDir
  std::string publicUrl = "http://localhost:6010/";  // PublicUrl: ends with "/"
  NameLanguage names = NameLanguage::kEnglish;
  std::string codepage = "windows-1252";  // of generated files; an iconv name
  std::string chartLoader = "https://www.gstatic.com/charts/loader.js";
  DateOrder csvDateOrder = DateOrder::kDayMonthYear;
  DriveTable drives;  // lower-case letter -> absolute host folder; none by default

  struct Web {
    std::string listenHost = "127.0.0.1";  // without brackets for an IPv6 address
    int listenPort = 6010;                 // 1..65535
    std::string root = R"(E:\dropbox\)";   // Windows form
    // The live view (/live, /api/...) on an address other than the loopback: only when set.
    bool live = false;
  } web;

  struct Browser {
    std::string command;  // empty: firefox, then xdg-open
  } browser;

  struct Panel {
    bool jitter = true;  // the pseudo-random amount added to current production figures
  } panel;

  struct Log {
    // The lowest level the service log writes: "error", "warning", "info" or "debug"; empty:
    // not set (info, or what --log-level says, which wins over the site file).
    std::string level;
  } log;

  // [history]: the readings' history (history/history_settings.h).
  HistorySettings history;

  // [alarms]: the alarms' conditions, priorities and lifecycle (alarms/alarm_settings.h).
  AlarmSettings alarms;

  // [notify.<name>]: the channels the alarms are sent over, in the order of the file
  // (alarms/notify/notify_channel.h); a relative password or header file is taken relative to the
  // site file's folder. None by default.
  std::vector<NotifyChannel> notify;

  std::filesystem::path siteFile;  // the file these came from; empty for the defaults
  // The settings the file names, a table's by "table.key" ("public_url", "web.listen",
  // "drives.e"): a re-read tells a key taken out from one never set.
  std::set<std::string> named;
};

// The largest site file read: a bigger one is no site file (a log, a device's endless bytes).
inline constexpr size_t kSiteFileLimit = 1 << 20;

// A site file that cannot be used. The message names the file, the line and the key:
// "grd-hub.toml:7: unknown key 'jiter' in [panel]".
class SiteFileError : public std::runtime_error {
 public:
  SiteFileError(std::string file, int line, const std::string& cause);

  const std::string& file() const { return file_; }
  int line() const { return line_; }  // 0 when the error concerns the whole file

 private:
  std::string file_;
  int line_;
};

// Reads and checks a site file. Relative drive folders are taken relative to the file's folder.
// Only a normal file (a link to one is followed) of at most kSiteFileLimit is read; a pipe, a
// device or a folder is refused without waiting on it. Throws SiteFileError naming the reason.
SiteSettings LoadSiteFile(const std::filesystem::path& file);

// The same for a text already read; sourceName names it in errors and anchors relative drive
// folders (its folder, or the current folder when it has none).
SiteSettings ParseSiteText(std::string_view text, const std::filesystem::path& sourceName);

// Why a re-read site file is not to be taken in place of the running settings, or "" when it
// may be. An editor (or a shell's ">") empties a file before writing it, so a re-read can catch
// it empty or half written: refused are a file that names no setting at all (empty, or only
// comments, blank lines and empty tables), one that names none of the settings the running file
// names, and one that no longer names a setting the running file names whose value it would so
// put back to its default (taking a setting out takes a restart, or naming its default value).
std::string ReloadRefusal(const SiteSettings& running, const SiteSettings& next);

// The site file to read: the one given (--config), else "grd-hub.toml" in the current folder.
std::filesystem::path FindSiteFile(std::optional<std::filesystem::path> given);

}  // namespace grd
