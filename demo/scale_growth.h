// A scale site kept alive between the benchmark's cycles, as a live site is: every HWM export
// grows by the line of each minute, as the loggers' software appends it, and every database
// logger but the silent ones gets a sample in the collection program's folder at each
// five-minute mark, its logging interval (the minute cycle's mirror brings it into WorkDir).
//
// The growth is noted in the site's folder before the first line is added, so that the next
// MakeScaleSite puts the made site back (exports cut to their made length, samples past the made
// clock removed) instead of reusing a site whose files run ahead of the clock.
#pragma once

#include <filesystem>

#include "demo/scale_site.h"
#include "platform/date_time.h"

namespace grd::demo {

class ScaleGrowth {
 public:
  // root and options as given to MakeScaleSite. With renewStations, every station reports at
  // every step as well: its file is written anew (the values moved on) with the step's minute.
  ScaleGrowth(std::filesystem::path root, ScaleOptions options, bool renewStations = false);

  // The lines of the minute `now` (its seconds are dropped); a sample too when its minute is a
  // multiple of five; every station's file when the stations report. Throws std::runtime_error when
  // a file cannot be written.
  void Step(const DateTime& now);

 private:
  void NoteMadeSite();
  void ExtendExports(const DateTime& minute);
  void AddLoggerSamples(const DateTime& minute);

  std::filesystem::path root_;
  ScaleOptions options_;
  bool renewStations_ = false;
  bool noted_ = false;
  int round_ = 0;
};

// Whether the site under root was grown since it was made.
bool WasGrown(const std::filesystem::path& root);

// Puts a grown site back as MakeScaleSite made it (see above; the station files too) and forgets
// the growth.
void UndoGrowth(const std::filesystem::path& root, const ScaleOptions& options);

// Drops the note of a growth, for a site that is made anew.
void ForgetGrowth(const std::filesystem::path& root);

}  // namespace grd::demo
