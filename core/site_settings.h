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
#include "core/production_panel.h"
#include "feeds/plant_status.h"
#include "history/history_settings.h"
#include "platform/paths.h"
#include "platform/patterns.h"
#include "web/page_shape.h"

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
    // The path after PublicUrl of the chart pages' folder (data\radwin), ending with "/"; empty:
    // derived from where the data folder lies below `root` (ChartPath).
    std::string chartPath;
    // The path after PublicUrl of the logger collection program's data folder, ending with "/".
    std::string loggerPath = kDefaultLoggerPath;
  } web;

  // [[feeds]]: the plant status feeds, in refresh order; `feeds = []` for a site without any.
  std::vector<FedPlant> feeds = DefaultFedPlants();

  // [production]: which installations the production panels show.
  ProductionGroups production;

  // [maps.main], [maps.alb], [maps.live]: the pages' map pictures in the data folder and their
  // sizes; the live view's is the main page's unless set.
  struct Maps {
    MapPicture main = DefaultMainMap();
    MapPicture alb = DefaultAlbMap();
    std::optional<MapPicture> live;
  } maps;

  // [mirror]: the logger databases' mirror into WorkDir\logger.
  struct Mirror {
    bool enabled = true;
    // Windows-form folder; unset: the first 16 characters of the application folder followed by
    // "\FieldArc\Data"; empty: no mirror.
    std::optional<std::string> source;
  } mirror;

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

// The path after PublicUrl of the chart pages: [web] chart_path when set; else the data folder's
// "radwin" folder below [web] root, as a URL path ending with "/"
// ("pusat/program/grd-hub/data/radwin/" for the example site); else, when the data folder does
// not lie below the root, the example site's path (`derived` tells which).
std::string ChartPath(const SiteSettings& settings, bool* derived = nullptr);

// The logger mirror's source folder (Windows form), or "" when the site has no mirror.
std::string MirrorSource(const SiteSettings& settings);

// The live view's map picture: [maps.live], else the main page's.
const MapPicture& LiveMap(const SiteSettings& settings);

// The site file to read: the one given (--config), else "grd-hub.toml" in the current folder.
std::filesystem::path FindSiteFile(std::optional<std::filesystem::path> given);

}  // namespace grd
