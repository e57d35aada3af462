/*
 * Checks a configured site without changing it, and turns each result into an OK, WARN or ERROR
 * finding. SiteCheck builds its own path resolver, file access, clock, log and reporter, bundles
 * them into a SiteContext, and Run calls each check in a fixed order, each appending findings to
 * one vector. Most checks catch HubError themselves, so a path that does not resolve becomes a
 * finding instead of ending the run. CheckSite loads the site file first, and an unloadable file
 * is its only finding. FormatFindings lays the findings out as a padded text table.
 */
#include "core/site_check.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "feeds/plant_status.h"
#include "loggers/wims_export.h"
#include "platform/activity_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/hub_error.h"
#include "platform/normal_file.h"
#include "platform/paths.h"
#include "platform/reporter.h"
#include "platform/site_context.h"
#include "stations/list_shape.h"
#include "stations/station_extraction.h"
#include "web/static_files.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

// Station files named in a finding; the rest are counted.
constexpr size_t kNamedMissing = 10;

// One list database to check: its file name, the table whose fields must be present, which folder
// it is expected in, and the station group whose files it names.
struct ListToCheck {
  std::string_view name;
  std::string_view table;
  bool working;                  // in the working folder, copied in from the application folder
  const StationGroup* stations;  // whose File values name station files; null for none
};

// PRDLIST.mdb is skipped by Run unless production is enabled; it is the only entry looked for in
// the application folder instead of the working folder.
constexpr std::array<ListToCheck, 5> kLists{{
    {"LOGERLST.mdb", "Logger", true, nullptr},
    {"BPLIST.mdb", "Booster", true, &kBoosterStations},
    {"ALBPLIST.mdb", "Booster", true, &kAlbBoosterStations},
    {"IPALIST.mdb", "IPA", true, &kPlantStations},
    {"PRDLIST.mdb", "Instalasi", false, nullptr},
}};

class SiteCheck {
 public:
  // site_ takes references to files_, clock_, log_ and reporter_, which are declared before it and
  // so are built first; moving site_ above them would hand it unconstructed members. The size
  // check keeps a drive root: "D:\hub\\" becomes "D:\hub", but "C:\" stays as it is.
  SiteCheck(const SiteSettings& settings, const fs::path& assetsFolder)
      : settings_(settings),
        assets_(assetsFolder),
        paths_(settings.drives),
        files_(paths_),
        reporter_(log_),
        site_{files_, clock_, log_, reporter_, settings.appFolder, settings.workDir} {
    // As the hub takes them: without trailing separators.
    while (site_.appFolder.size() > 3 && site_.appFolder.back() == '\\') site_.appFolder.pop_back();
    while (site_.workDir.size() > 3 && site_.workDir.back() == '\\') site_.workDir.pop_back();
  }

  // The lists are only checked when the application folder exists, because a missing working copy
  // falls back to the application folder's list and PRDLIST.mdb lives there. The remaining checks
  // run whatever the folder checks found.
  std::vector<CheckFinding> Run() {
    CheckDrives();
    const bool appFolder = CheckFolder("application folder", site_.appFolder, CheckLevel::kError,
                                       "make it, or correct app_folder in the site file");
    CheckFolder("working folder", site_.workDir, CheckLevel::kWarn,
                "start-up makes it; or correct work_dir in the site file");
    CheckFolder("data folder", site_.DataFolder(), CheckLevel::kWarn, "start-up makes it");
    CheckFolder("web root", settings_.web.root, CheckLevel::kWarn,
                "make it, or correct [web] root; it is served with run --serve");
    if (appFolder) {
      for (const ListToCheck& list : kLists) {
        if (list.name == "PRDLIST.mdb" && !settings_.production.enabled) continue;
        CheckList(list);
      }
    }
    CheckProductionGroups();
    CheckFeeds();
    CheckLoggerMirror();
    CheckChartPath();
    CheckMaps();
    CheckStaticFiles();
    CheckListenAddress();
    return std::move(findings_);
  }

 private:
  void Add(CheckLevel level, std::string what, std::string where, std::string todo = {}) {
    findings_.push_back({level, std::move(what), std::move(where), std::move(todo)});
  }

  // An empty drive table gives one error and the loop adds nothing; otherwise each drive letter
  // gives exactly one finding. The error_code overload keeps an unreadable folder from throwing,
  // so it is reported as missing.
  void CheckDrives() {
    if (settings_.drives.empty()) {
      Add(CheckLevel::kError, "no drives", settings_.siteFile.string(),
          "map the drive letters to host folders in [drives]");
    }
    for (const auto& [letter, folder] : settings_.drives) {
      const std::string what = std::string("drive ") + letter + ":";
      std::error_code error;
      if (fs::is_directory(folder, error)) {
        Add(CheckLevel::kOk, what + " folder exists", folder.string());
      } else {
        Add(CheckLevel::kError, what + " folder is missing", folder.string(),
            "make the folder, or correct [drives] " + std::string(1, letter) + " in the site file");
      }
    }
  }

  // Whether the folder is there; a path that does not resolve is an error.
  bool CheckFolder(const std::string& what, const std::string& folder, CheckLevel missing,
                   const std::string& todo) {
    try {
      // Resolve throws HubError for a path the drive table cannot map; that is always an error,
      // whatever level `missing` asks for.
      const fs::path host = paths_.Resolve(folder);
      if (files_.IsFolder(folder)) {
        Add(CheckLevel::kOk, what + " exists", folder + " (" + host.string() + ")");
        // Only this path returns true, and Run uses that result for the application folder to
        // decide whether the lists are checked.
        return true;
      }
      Add(missing, what + " is missing", folder + " (" + host.string() + ")", todo);
    } catch (const HubError& e) {
      Add(CheckLevel::kError, what + " does not resolve: " + e.cause(), folder,
          "correct the drive table or the folder in the site file");
    }
    return false;
  }

  // A working list with no normal file of its own falls back to the application folder's copy, and
  // the OK finding notes this. Each way out adds exactly one finding about the list itself; only a
  // list whose table and fields pass goes on to the station and export checks.
  void CheckList(const ListToCheck& list) {
    // For BPLIST.mdb with workDir "D:\hub", this gives "D:\hub\BPLIST.mdb".
    const std::string home = list.working ? site_.workDir : site_.appFolder;
    std::string path = home + "\\" + std::string(list.name);
    std::string note;
    try {
      // HasNamesakes has already added its own error when it returns true, so the list gets no
      // further finding.
      if (HasNamesakes(list.name, path)) return;
      // Something other than a file at the working path, such as a folder, is an error and stops
      // the check. The fallback only applies when the name is free.
      if (list.working && !files_.IsNormalFile(path)) {
        if (const std::optional<std::string> kind = OtherThanAFile(path)) {
          Add(CheckLevel::kError, std::string(list.name) + " is " + *kind + ", not a normal file",
              path, "remove it; start-up copies the list of the application folder in");
          return;
        }
        // Start-up copies the application folder's list in.
        path = site_.appFolder + "\\" + std::string(list.name);
        note = " (no working copy; start-up copies this one in: run, or cycle --start-up)";
        // The application folder's copy is checked for case namesakes too, because that is the
        // file that will be read.
        if (HasNamesakes(list.name, path)) return;
      }
      if (!files_.IsNormalFile(path)) {
        if (const std::optional<std::string> kind = OtherThanAFile(path)) {
          Add(CheckLevel::kError, std::string(list.name) + " is " + *kind + ", not a normal file",
              path, "put the list (a database file) there in its place");
          return;
        }
        Add(CheckLevel::kError, std::string(list.name) + " is missing", path,
            "put the list there, or make one with grd-hub db init");
        return;
      }
      const fs::path host = paths_.Resolve(path);
      const ListTableShape shape = ReadListTableShape(host, path, list.table);
      // An empty table name in the shape means the table was not found.
      if (shape.table.empty()) {
        Add(CheckLevel::kError, std::string(list.name) + " has no table " + std::string(list.table),
            path, "add the table (grd-hub db init) or use the right list");
        return;
      }
      if (!shape.missingFields.empty()) {
        std::string names;
        // Missing fields are joined with commas: {"Time", "PosX"} gives "Time, PosX".
        for (const std::string& field : shape.missingFields)
          names += (names.empty() ? "" : ", ") + field;
        Add(CheckLevel::kError,
            std::string(list.name) + " table " + shape.table + " lacks field(s) " + names, path,
            "add the fields to the table");
        return;
      }
      Add(CheckLevel::kOk,
          std::string(list.name) + " table " + shape.table + " has its fields" + note, path);
      if (list.stations != nullptr) CheckStationFiles(list, host, path);
      // Only LOGERLST.mdb has the table "Logger", so only that list has its HWM exports checked.
      if (list.table == "Logger") CheckHwmExports(list, host, path);
    } catch (const HubError& e) {
      Add(CheckLevel::kError, std::string(list.name) + " cannot be read: " + e.cause(), path,
          "replace the list with a sound copy");
    }
  }

  // Entries of a folder whose names differ from one another only in letter case: names in this
  // system match without regard to case, so the exact name wins where it is written so and
  // another spelling may open another file (an empty "BPLIST.mdb" made beside "BPList.mdb" by
  // opening it with sqlite3). Said as an error naming each with its size; true when said.
  bool HasNamesakes(std::string_view name, const std::string& path) {
    // Fewer than two entries means the name is not ambiguous; an unreadable folder also gives
    // none, so it is not reported here.
    const std::vector<std::string> found = CaseNamesakes(paths_, path);
    if (found.size() < 2) return false;
    // The path always contains a backslash here, because CheckList builds it as home + "\\" +
    // name.
    const std::string folder = path.substr(0, path.rfind('\\'));
    const fs::path host = paths_.Resolve(folder);
    std::string names;
    for (const std::string& entry : found) {
      std::error_code error;
      // A size that cannot be read is left out of the text instead of failing the finding. For
      // example: "BPLIST.mdb" (0 bytes), "BPList.mdb" (12288 bytes).
      const uintmax_t size = fs::file_size(host / entry, error);
      names += (names.empty() ? "\"" : ", \"") + entry + "\"" +
               (error ? std::string() : " (" + std::to_string(size) + " bytes)");
    }
    Add(CheckLevel::kError,
        std::string(name) + " has namesakes that differ only in letter case: " + names +
            "; which one is opened depends on how its name is written",
        folder, "keep the list under one name: remove or rename the others");
    return true;
  }

  // The HWM loggers' exports ("c:\radwin\data\wims\" + File + ".csv"), whose last lines are
  // their readings.
  void CheckHwmExports(const ListToCheck& list, const fs::path& host, const std::string& path) {
    // Tipe and File are read as two separate columns and paired by position. The loop stops at the
    // shorter of the two.
    const std::vector<FieldValue> tipes = ReadListField(host, path, list.table, "Tipe");
    const std::vector<FieldValue> names = ReadListField(host, path, list.table, "File");
    int hwm = 0;
    std::vector<std::string> missing;
    for (size_t i = 0; i < tipes.size() && i < names.size(); ++i) {
      // The match is exact: a null Tipe, or any text other than "HWM", is not counted.
      if (IsNull(tipes[i]) || FieldValueToText(tipes[i]) != "HWM") continue;
      ++hwm;
      const std::string name = IsNull(names[i]) ? std::string() : FieldValueToText(names[i]);
      bool there = false;
      try {
        // An empty File counts as missing without touching the disk. A HubError from the lookup is
        // also treated as missing.
        there = !name.empty() && files_.IsNormalFile(WimsExportPath(name));
      } catch (const HubError&) {
        there = false;
      }
      if (!there) missing.push_back(name.empty() ? "(empty)" : WimsExportPath(name));
    }
    // A list with no HWM loggers gives no finding at all.
    if (hwm == 0) return;
    const std::string total = std::to_string(hwm);
    const std::string where = WimsExportPath("<File>");
    if (missing.empty()) {
      Add(CheckLevel::kOk,
          std::string(list.name) + ": " + total + " of " + total + " HWM exports found", where);
      return;
    }
    // With 5 HWM loggers and 2 exports missing, this reads "3 of 5 HWM exports found; missing"
    // followed by the two paths.
    Add(CheckLevel::kWarn,
        std::string(list.name) + ": " + std::to_string(hwm - static_cast<int>(missing.size())) +
            " of " + total + " HWM exports found; missing " + NamedList(missing),
        where, "see to the logger's export, or correct File in " + std::string(list.name));
  }

  // The first kNamedMissing names, then "...".
  static std::string NamedList(const std::vector<std::string>& names) {
    // With 12 names, the text is the first 10, comma-separated, followed by ", ...".
    std::string text;
    for (size_t i = 0; i < names.size() && i < kNamedMissing; ++i) {
      text += (i > 0 ? ", " : "") + names[i];
    }
    if (names.size() > kNamedMissing) text += ", ...";
    return text;
  }

  // What stands where a file should be when it is no normal file ("a folder", "a pipe (FIFO)"),
  // from its status only: nothing there is opened. Nothing when the name is free.
  std::optional<std::string> OtherThanAFile(const std::string& path) const {
    struct stat info;
    // stat follows symbolic links. A failed stat (nothing there) and a regular file both give
    // nothing; only another kind of entry is described. Resolve may throw HubError, which
    // CheckList's try catches.
    if (::stat(paths_.Resolve(path).c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
      return std::nullopt;
    }
    return FileKindText(info.st_mode);
  }

  // Each File value names a station's folder under the group's folder. A station counts as found
  // when that folder holds data\new.txt as a normal file.
  void CheckStationFiles(const ListToCheck& list, const fs::path& host, const std::string& path) {
    const std::string folder(list.stations->folder);
    int found = 0;
    std::vector<std::string> missing;
    for (const FieldValue& value : ReadListField(host, path, list.table, "File")) {
      const std::string name = IsNull(value) ? std::string() : FieldValueToText(value);
      bool there = false;
      try {
        // The group folder, the name and "\data\new.txt" are joined with no separator added
        // between the folder and the name.
        there = !name.empty() && files_.IsNormalFile(folder + name + "\\data\\new.txt");
      } catch (const HubError&) {
        there = false;  // e.g. two folders that differ only in letter case
      }
      if (there) {
        ++found;
      } else {
        missing.push_back(name.empty() ? "(empty)" : name);
      }
    }
    // The total counts every record, including those with an empty File, which are listed as
    // "(empty)".
    const std::string total = std::to_string(found + static_cast<int>(missing.size()));
    const std::string where = folder + "<File>\\data\\new.txt";
    if (missing.empty()) {
      Add(CheckLevel::kOk,
          std::string(list.name) + ": " + total + " of " + total + " station files found", where);
      return;
    }
    std::string names;
    for (size_t i = 0; i < missing.size() && i < kNamedMissing; ++i) {
      names += (i > 0 ? ", " : "") + missing[i];
    }
    if (missing.size() > kNamedMissing) names += ", ...";
    Add(CheckLevel::kWarn,
        std::string(list.name) + ": " + std::to_string(found) + " of " + total +
            " station files found; no file for File " + names,
        where, "correct File in " + std::string(list.name) + ", or see to the station's upload");
  }

  // What the panels show: the groups, or that the site has no production list.
  void CheckProductionGroups() {
    // Always adds one OK finding: either that production is off, or the group counts the panels
    // will show.
    const ProductionGroups& groups = settings_.production;
    if (!groups.enabled) {
      Add(CheckLevel::kOk, "no production list ([production] enabled = false): not looked for",
          site_.appFolder + "\\PRDLIST.mdb");
      return;
    }
    Add(CheckLevel::kOk,
        "production panels show " + std::to_string(groups.plants) + " plants, " +
            std::to_string(groups.miniPlants) + " mini plants, " +
            std::to_string(groups.boreWells) + " bore wells",
        settings_.siteFile.string());
  }

  // An empty feeds list gives one OK finding. Otherwise each plant gives one finding. A missing
  // status file is only a warning, and a HubError from the lookup is reported the same way as a
  // missing file.
  void CheckFeeds() {
    if (settings_.feeds.empty()) {
      Add(CheckLevel::kOk, "no plant feeds (feeds = []): no status file looked for",
          settings_.siteFile.string());
      return;
    }
    for (const FedPlant& plant : settings_.feeds) {
      const std::string path = StatusFilePath(site_, plant);
      const std::string what = "status file of " + plant.name;
      try {
        if (files_.IsNormalFile(path)) {
          Add(CheckLevel::kOk, what + " found", path);
          continue;
        }
      } catch (const HubError&) {
      }
      Add(CheckLevel::kWarn, what + " is missing", path, "see to the plant's upload");
    }
  }

  void CheckLoggerMirror() {
    // An empty source means no mirror is configured, which is not a fault.
    const std::string folder = MirrorSource(settings_);
    if (folder.empty()) {
      Add(CheckLevel::kOk, "no logger mirror ([mirror]): no source looked for",
          settings_.siteFile.string());
      return;
    }
    try {
      if (files_.IsFolder(folder)) {
        Add(CheckLevel::kOk, "logger mirror source exists", folder);
        return;
      }
    } catch (const HubError&) {
    }
    Add(CheckLevel::kWarn, "logger mirror source is missing", folder,
        "see to the logger collection program's folder");
  }

  // Where the main pages' chart links go: derived from where the data folder lies below the web
  // root, or as set.
  void CheckChartPath() {
    bool derived = false;
    // ChartPath sets `derived` when it could place the data folder below the web root. An explicit
    // chart_path is tested first, so it is the one reported even if a path could also be derived.
    const std::string path = ChartPath(settings_, &derived);
    const std::string where = settings_.publicUrl + path;
    if (!settings_.web.chartPath.empty()) {
      Add(CheckLevel::kOk, "chart links go to [web] chart_path", where);
    } else if (derived) {
      Add(CheckLevel::kOk, "chart links go to the data folder's radwin below the web root", where);
    } else {
      Add(CheckLevel::kWarn, "data folder is not below [web] root; chart links keep the fixed path",
          where, "set [web] chart_path to where the web server publishes data\\radwin");
    }
  }

  // The pages' map pictures: in the data folder, or shipped for start-up to install.
  void CheckMaps() {
    // Three maps: main and alb come from the settings, live from LiveMap. The pointers refer into
    // settings_, which outlives this loop.
    const std::pair<const char*, const MapPicture*> maps[] = {{"main", &settings_.maps.main},
                                                              {"alb", &settings_.maps.alb},
                                                              {"live", &LiveMap(settings_)}};
    for (const auto& [name, map] : maps) {
      const std::string what = std::string(name) + " map " + map->picture + " (" +
                               std::to_string(map->width) + " x " + std::to_string(map->height) +
                               ")";
      std::string picture = map->picture;
      // Forward slashes in the picture name become backslashes for the Windows-style data folder
      // path; the assets lookup below uses the name unchanged.
      std::replace(picture.begin(), picture.end(), '/', '\\');
      const std::string path = site_.DataFolder() + "\\" + picture;
      try {
        if (files_.IsNormalFile(path)) {
          Add(CheckLevel::kOk, what + " found", path);
          continue;
        }
      } catch (const HubError&) {
      }
      std::error_code error;
      // A picture only counts as shipped if it is one of kStaticFiles, the same names
      // CheckStaticFiles walks, and it exists in the assets folder; otherwise its absence from the
      // data folder is a warning.
      const bool installed = std::find(std::begin(kStaticFiles), std::end(kStaticFiles),
                                       map->picture) != std::end(kStaticFiles);
      if (installed && fs::is_regular_file(assets_ / map->picture, error)) {
        Add(CheckLevel::kOk, what + " shipped; start-up installs it",
            (assets_ / map->picture).string());
      } else {
        Add(CheckLevel::kWarn, what + " is missing", path,
            "put the picture there, or correct [maps." + std::string(name) + "]");
      }
    }
  }

  // Each static file gives one finding: installed in the data folder, else shipped in the assets
  // folder, else missing as a warning.
  void CheckStaticFiles() {
    for (std::string_view name : kStaticFiles) {
      const std::string path = site_.DataFolder() + "\\" + std::string(name);
      try {
        if (files_.IsNormalFile(path)) {
          Add(CheckLevel::kOk, "static file " + std::string(name) + " installed", path);
          continue;
        }
      } catch (const HubError&) {
      }
      std::error_code error;
      const fs::path shipped = assets_ / std::string(name);
      if (fs::is_regular_file(shipped, error)) {
        Add(CheckLevel::kOk, "static file " + std::string(name) + " shipped; start-up installs it",
            shipped.string());
      } else {
        Add(CheckLevel::kWarn, "static file " + std::string(name) + " is missing", path,
            "install grd-hub's static files, or put the site's own copy there");
      }
    }
  }

  void CheckListenAddress() {
    const std::string address =
        settings_.web.listenHost + ":" + std::to_string(settings_.web.listenPort);
    // AI_PASSIVE asks for addresses fit for binding, and AI_NUMERICSERV skips any service-name
    // lookup for the numeric port. Only the first result returned is tried.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(settings_.web.listenPort);
    if (getaddrinfo(settings_.web.listenHost.c_str(), port.c_str(), &hints, &found) != 0 ||
        found == nullptr) {
      Add(CheckLevel::kWarn, "listen address does not resolve", address,
          "correct [web] listen in the site file");
      return;
    }
    bool free = false;
    // As the web server binds: the address may be reused while old connections wait out.
    const int socket = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (socket >= 0) {
      const int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      // Binding succeeds only while nothing else holds the port. The socket is closed straight
      // away, so the result only holds for the moment of the check.
      free = ::bind(socket, found->ai_addr, found->ai_addrlen) == 0;
      ::close(socket);
    }
    // The address list is freed on the success path; the resolve-failure path returns before
    // anything was allocated.
    freeaddrinfo(found);
    if (free) {
      Add(CheckLevel::kOk, "listen address is free", address);
    } else {
      // Only run --serve listens; the hub's pages are written either way.
      Add(CheckLevel::kWarn, "listen address is taken or cannot be bound", address,
          "stop what listens there, or choose another [web] listen");
    }
  }

  // Declaration order is construction order: site_ must stay below the objects it refers to.
  const SiteSettings& settings_;
  fs::path assets_;
  PathResolver paths_;
  Files files_;
  SystemClock clock_;
  ActivityLog log_;
  Reporter reporter_;
  SiteContext site_;
  std::vector<CheckFinding> findings_;
};

}  // namespace

// Returns nothing for a path with no backslash and for a folder that does not resolve. A read
// error while iterating stops the walk, keeping the names already found.
std::vector<std::string> CaseNamesakes(const PathResolver& paths, const std::string& windowsPath) {
  const size_t slash = windowsPath.rfind('\\');
  if (slash == std::string::npos) return {};
  const std::string name = windowsPath.substr(slash + 1);
  std::vector<std::string> found;
  std::error_code error;
  fs::path folder;
  try {
    folder = paths.Resolve(windowsPath.substr(0, slash));
  } catch (const HubError&) {
    return {};
  }
  // The comparison ignores case, so the exact name matches itself too. One entry therefore means
  // the name is unambiguous, and two or more mean namesakes.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (EqualsIgnoringCase(entry, name)) found.push_back(entry);
  }
  // Sorting makes the finding's text stable. "BPLIST.mdb" sorts before "BPList.mdb" because 'I'
  // comes before 'i' in byte order.
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<CheckFinding> CheckSiteSettings(const SiteSettings& settings,
                                            const fs::path& assetsFolder) {
  try {
    // Every check's findings come back together. A HubError that escapes the constructor or any
    // check replaces them all with this single error.
    return SiteCheck(settings, assetsFolder).Run();
  } catch (const HubError& e) {  // a drive folder that is not absolute
    return {{CheckLevel::kError, e.what(), settings.siteFile.string(), "correct [drives]"}};
  }
}

std::vector<CheckFinding> CheckSite(const fs::path& siteFile, const fs::path& assetsFolder) {
  SiteSettings settings;
  try {
    settings = LoadSiteFile(siteFile);
  } catch (const SiteFileError& e) {
    // A line number of zero or less gives the file alone; otherwise the location is "file:line".
    const std::string where = e.line() > 0 ? e.file() + ":" + std::to_string(e.line()) : e.file();
    return {{CheckLevel::kError, std::string("site file does not load: ") + e.what(), where,
             "correct the site file"}};
  }
  // The "site file loads" finding is placed first, then the checks' findings in Run's order.
  std::vector<CheckFinding> findings = {
      {CheckLevel::kOk, "site file loads", siteFile.string(), {}}};
  for (CheckFinding& finding : CheckSiteSettings(settings, assetsFolder)) {
    findings.push_back(std::move(finding));
  }
  return findings;
}

bool HasErrors(const std::vector<CheckFinding>& findings) {
  // Warnings do not count; only an ERROR finding makes this true.
  return std::any_of(findings.begin(), findings.end(),
                     [](const CheckFinding& f) { return f.level == CheckLevel::kError; });
}

const char* CheckLevelName(CheckLevel level) {
  switch (level) {
    case CheckLevel::kOk:
      return "OK";
    case CheckLevel::kWarn:
      return "WARN";
    case CheckLevel::kError:
      return "ERROR";
  }
  // Reached only for a value outside the three enumerators, such as one made by a cast.
  return "?";
}

std::string FormatFindings(const std::vector<CheckFinding>& findings) {
  // Each width starts at its header's length, so a column is never narrower than its heading.
  std::array<size_t, 3> widths = {5, 4, 5};  // "LEVEL", "WHAT", "WHERE"
  for (const CheckFinding& f : findings) {
    widths[0] = std::max(widths[0], std::string_view(CheckLevelName(f.level)).size());
    widths[1] = std::max(widths[1], f.what.size());
    widths[2] = std::max(widths[2], f.where.size());
  }
  const auto row = [&](std::string_view level, const std::string& what, const std::string& where,
                       const std::string& todo) {
    std::string line(level);
    // Each column is padded to its widest entry plus two spaces. With widths[0] = 5, "OK" becomes
    // "OK" followed by five spaces, seven characters in all.
    line.resize(widths[0] + 2, ' ');
    line += what;
    // widths[1] is at least what.size(), so this unsigned sum never wraps.
    line.resize(line.size() + widths[1] + 2 - what.size(), ' ');
    line += where;
    // WHERE is padded only when a TO DO follows, so rows without one carry no trailing spaces. The
    // header passes "TO DO", so it is always padded.
    if (!todo.empty()) {
      line.resize(line.size() + widths[2] + 2 - where.size(), ' ');
      line += todo;
    }
    return line + "\n";
  };
  std::string table = row("LEVEL", "WHAT", "WHERE", "TO DO");
  for (const CheckFinding& f : findings)
    table += row(CheckLevelName(f.level), f.what, f.where, f.todo);
  return table;
}

}  // namespace grd
