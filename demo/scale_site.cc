/*
 * Builds a whole made-up site under a root folder, or reuses it when a marker file records the
 * same options. MakeScaleSite checks the options, then compares the marker's text (header plus
 * Describe) with the wanted description. A match undoes growth and puts the battery folders back.
 * A mismatch removes drives c and e, the site file and the growth record, then rebuilds
 * everything. A PathResolver maps the Windows-form folders of the layout onto root/c and root/e,
 * and the writers below go through it to reach host paths.
 */
#include "demo/scale_site.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "demo/scale_files.h"
#include "demo/scale_growth.h"
#include "demo/scale_layout.h"
#include "demo/scale_lists.h"
#include "platform/paths.h"

namespace grd::demo {
namespace fs = std::filesystem;

namespace {

constexpr char kMarkerName[] = "scale-site.txt";
constexpr char kMarkerHeader[] = "grd-hub scale site, layout 2\n";
constexpr char kIncomplete[] = "incomplete\n";
constexpr char kSiteFileName[] = "grd-hub.toml";
// WriteLists relies on this order: index 0 is the logger list, then the booster, ALB booster and
// plant lists.
constexpr const char* kListNames[] = {"LOGERLST.mdb", "BPLIST.mdb", "ALBPLIST.mdb", "IPALIST.mdb"};

// Reads in binary, so the marker is compared byte for byte with the description, newlines
// included.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Closes before testing the stream, so a failure while flushing also throws.
void WriteText(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string SiteFileText() {
  return "# A made-up site for measuring the hub (bench/scale_site).\n"
         "app_folder = '" +
         std::string(kAppFolder) + "'\nwork_dir = '" + kWorkDir +
         "'\n\n[drives]\nc = 'c'\ne = 'e'\n\n[panel]\njitter = false\n";
}

// The host folder of a Windows-form folder, made when missing.
fs::path Folder(const PathResolver& paths, std::string_view windowsFolder) {
  fs::path host = paths.Resolve(windowsFolder);
  fs::create_directories(host);
  return host;
}

// Only HWM loggers get a battery folder, named by BatteryFolderName under the battery folder.
void WriteBatteryFolders(const PathResolver& paths, const ScaleOptions& options) {
  const fs::path batteries = Folder(paths, kBatteryFolder);
  for (int i = 0; i < options.loggers; ++i) {
    if (IsHwmLogger(i)) WriteBatteryFolder(batteries / BatteryFolderName(i), options, i);
  }
}

void WriteLists(const PathResolver& paths, const ScaleOptions& options) {
  const fs::path app = Folder(paths, kAppFolder);
  // Makes the application's data\radwin folder, but puts no file in it here.
  Folder(paths, std::string(kAppFolder) + R"(\data\radwin)");
  WriteProductionList(app / "PRDLIST.mdb");

  const fs::path work = Folder(paths, kWorkDir);
  WriteLoggerList(work / kListNames[0], options);
  WriteStationList(work / kListNames[1], options, StationGroup::kBooster);
  WriteStationList(work / kListNames[2], options, StationGroup::kAlbBooster);
  WriteStationList(work / kListNames[3], options, StationGroup::kPlant);
  // Copies the four lists from the work folder into the application folder, so both hold identical
  // lists. PRDLIST.mdb exists only in the application folder.
  for (const char* name : kListNames) {
    fs::copy_file(work / name, app / name, fs::copy_options::overwrite_existing);
  }
}

void WriteLoggers(const PathResolver& paths, const ScaleOptions& options) {
  const fs::path exports = Folder(paths, kExportFolder);
  const fs::path mirror = Folder(paths, std::string(kWorkDir) + R"(\logger)");
  const fs::path collection = Folder(paths, kCollectionFolder);
  // A single ExportClock is shared by every HWM export of this run.
  const ExportClock clock(options);
  const DateTime databaseTime = LoggerDatabaseTime(options);
  for (int i = 0; i < options.loggers; ++i) {
    const std::string name = LoggerFile(i);
    if (IsHwmLogger(i)) {
      WriteExport(exports / (name + ".csv"), clock, i);
      // Each export's modification time is set to the site's clock, after it is written.
      SetModified(exports / (name + ".csv"), options.now);
    } else {
      const fs::path copy = mirror / (name + "D.mdb");
      WriteLoggerDatabase(copy, options, i);
      fs::copy_file(copy, collection / (name + "D.mdb"), fs::copy_options::overwrite_existing);
      // Both times are set after copy_file, so the copy step cannot leave the two copies with
      // different times.
      SetModified(copy, databaseTime);
      SetModified(collection / (name + "D.mdb"), databaseTime);
    }
  }
  WriteBatteryFolders(paths, options);
}

}  // namespace

// round is not written, so options that differ only in round describe, and therefore reuse, the
// same site. absentNeverReported appears only when true.
std::string ScaleOptions::Describe() const {
  std::ostringstream text;
  text << "boosters=" << boosters << "\nalbBoosters=" << albBoosters << "\nplants=" << plants
       << "\nloggers=" << loggers << "\nexportLines=" << exportLines << "\nlogRows=" << logRows
       << "\nnow=" << now.ToIsoText() << "\nstaleEvery=" << staleEvery << "\n";
  if (absentNeverReported) text << "absentNeverReported=1\n";
  return text.str();
}

// Only the four counts are multiplied: scale 3 gives 90 boosters, 30 ALB boosters, 18 plants and
// 60 loggers, while exportLines, logRows and staleEvery keep their defaults.
ScaleOptions OptionsForScale(int scale) {
  if (scale < 1) throw std::invalid_argument("the scale must be 1 or more");
  ScaleOptions options;
  options.boosters *= scale;
  options.albBoosters *= scale;
  options.plants *= scale;
  options.loggers *= scale;
  return options;
}

ScaleOptions DemoSiteOptions(const DateTime& now) {
  ScaleOptions options = OptionsForScale(1);
  options.now = now;
  // 720 minute lines make twelve hours of export, and 288 five-minute rows make one day.
  options.exportLines = 720;
  options.logRows = 288;
  options.absentNeverReported = true;
  return options;
}

fs::path DefaultSiteFolder(int scale) {
  return fs::temp_directory_path() / ("grd-hub-scale-" + std::to_string(scale));
}

ScaleSite MakeScaleSite(const fs::path& rootGiven, const ScaleOptions& options) {
  // Zero counts are allowed, but each export needs at least one line and each logger database at
  // least one row.
  if (options.boosters < 0 || options.albBoosters < 0 || options.plants < 0 ||
      options.loggers < 0 || options.exportLines < 1 || options.logRows < 1 ||
      !options.now.IsValid()) {
    throw std::invalid_argument("scale site options out of range:\n" + options.Describe());
  }
  fs::create_directories(rootGiven);
  // The folder is created before fs::absolute, so the marker and drive paths all hang from one
  // absolute root.
  const fs::path root = fs::absolute(rootGiven);
  const fs::path marker = root / kMarkerName;
  const ScaleSite site{root / kSiteFileName, false};
  const std::string description = kMarkerHeader + options.Describe();
  const PathResolver paths(DriveTable{{'c', root / "c"}, {'e', root / "e"}});

  // The three outcomes: same description means reuse, other or incomplete marker text means wipe
  // and rebuild, and no marker but existing drive folders or site file means refusal.
  if (fs::exists(marker)) {
    if (ReadText(marker) == description) {
      // Growth recorded under root is undone before the site is handed back as reused.
      if (WasGrown(root)) UndoGrowth(root, options);
      WriteBatteryFolders(paths, options);
      return ScaleSite{site.siteFile, true};
    }
    fs::remove_all(root / "c");
    fs::remove_all(root / "e");
    fs::remove(site.siteFile);
    ForgetGrowth(root);
  } else if (fs::exists(root / "c") || fs::exists(root / "e") || fs::exists(site.siteFile)) {
    throw std::runtime_error(root.string() + " holds a site that was not made here (no " +
                             kMarkerName + "); not touching it");
  }

  // Until the last step the marker says the site is half made, so a failed run is made anew.
  WriteText(marker, kIncomplete);
  fs::create_directories(root / "c");
  fs::create_directories(root / "e");
  WriteText(site.siteFile, SiteFileText());
  WriteLists(paths, options);
  WriteStationFiles(paths, options);
  WriteLoggers(paths, options);
  WriteText(marker, description);
  return site;
}

// Walks root recursively and counts only regular files; folders and other entries add neither
// bytes nor files.
SiteSize MeasureSite(const fs::path& root) {
  SiteSize size;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    size.bytes += entry.file_size();
    ++size.files;
  }
  return size;
}

}  // namespace grd::demo
