// A whole site made up for measuring: drives c: and e:, the site file, the application folder,
// the list databases, a station file per booster and plant, and the loggers' exports, battery
// folders and databases, at the utility's size or any multiple of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/date_time.h"

namespace grd::demo {

struct ScaleOptions {
  int boosters = 30;        // BPLIST.mdb, station files below "E:\dropbox\Booster\"
  int albBoosters = 10;     // ALBPLIST.mdb, station files below "E:\dropbox\"
  int plants = 6;           // IPALIST.mdb, station files below "E:\dropbox\IPA\"
  int loggers = 20;         // LOGERLST.mdb: every other one HWM (the first), the rest database
  int exportLines = 25000;  // lines of each HWM export, one a minute up to now (about 0.9 MB)
  int logRows = 8640;       // rows of each logger database, one every five minutes (30 days)
  // The clock of the site: station files, exports and logger databases end here. Second 5 of a
  // minute that is a multiple of 5 (not 0) runs the five-minute work and no hourly work.
  DateTime now{2026, 3, 10, 10, 35, 5};
  int staleEvery = 10;  // every n-th station last reported two hours ago (0: none)
  int round = 0;        // the demo's simulator moves the station values on with each round
  // The stations that the demo's simulator keeps without a file have never reported: their
  // list records have no time.
  bool absentNeverReported = false;

  // One line per option; equal texts mean equal sites.
  std::string Describe() const;
};

// The utility's counts (scale 1) or that many times them; the sizes of single files stay.
ScaleOptions OptionsForScale(int scale);

// The demo's site: the utility's size, the clock of now, exports of the last twelve hours and a
// day of logger rows.
ScaleOptions DemoSiteOptions(const DateTime& now);

// Where the programs make a site of that scale unless told otherwise: below the temporary folder.
std::filesystem::path DefaultSiteFolder(int scale);

struct ScaleSite {
  std::filesystem::path siteFile;  // root / "grd-hub.toml"
  bool reused = false;             // the marker said the same options were made before
};

// Makes the site under root (created when missing). When root holds a site made with the same
// options, only the battery folders are put back (the battery refresh deletes all but the newest
// file of each) and the rest is left as it is. A site made with other options, or left half made,
// is removed and made again. Throws std::runtime_error when root holds drive folders that this
// generator did not make, or when a file cannot be written.
ScaleSite MakeScaleSite(const std::filesystem::path& root, const ScaleOptions& options);

struct SiteSize {
  std::uintmax_t bytes = 0;
  int files = 0;
};

// The bytes and files below root.
SiteSize MeasureSite(const std::filesystem::path& root);

}  // namespace grd::demo
