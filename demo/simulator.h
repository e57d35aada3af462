// Keeps a demo site alive, showing every state a site can be in: every round the station files
// are written anew with moving values (some stations stay stale or absent on purpose), each HWM
// export gets a line, each database logger but the silent ones a sample in the collection
// program's folder, and the plant status files are renewed: two on time, one that stays ten
// minutes behind (late) and one that stays two hours behind (expired). A station whose data
// folder holds a file named "hold" is left as it is until the file goes.
#pragma once

#include <filesystem>

#include "demo/scale_site.h"
#include "platform/date_time.h"
#include "platform/paths.h"

namespace grd::demo {

class DemoSimulator {
 public:
  // root: the site's folder (its drives are root/c and root/e).
  DemoSimulator(std::filesystem::path root, ScaleOptions options);

  // One round at the given local time.
  void Step(const DateTime& now);

 private:
  void WriteStations(const DateTime& now);
  void ExtendExports(const DateTime& now);
  void AddLoggerSamples(const DateTime& now);
  void WritePlantFeeds(const DateTime& now);

  std::filesystem::path root_;
  ScaleOptions options_;
  PathResolver paths_;
  int round_ = 0;
};

// A station that the demo leaves without a file on purpose.
bool IsAbsentInDemo(int index);

}  // namespace grd::demo
