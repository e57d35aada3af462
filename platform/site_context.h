// What every procedure of the subsystems needs of the site: the file system behind the drive
// table, the clock, the activity log and its reporter, and the site's folders and forms.
#pragma once

#include <atomic>
#include <string>

#include "platform/activity_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/patterns.h"
#include "platform/reporter.h"

namespace grd {

struct SiteContext {
  const Files& files;
  const Clock& clock;
  ActivityLog& log;
  Reporter& reporter;
  std::string appFolder;  // the application folder, Windows form, no trailing backslash
  std::string workDir;    // WorkDir: the working folder of the list databases
  std::string codePage = "windows-1252";  // of station files read and pages written
  NameLanguage names = NameLanguage::kEnglish;
  DateOrder csvDateOrder = DateOrder::kDayMonthYear;
  // Set when the hub is asked to stop: long waits (an export that cannot be opened) give up.
  const std::atomic<bool>* stopping = nullptr;

  const PathResolver& paths() const { return files.resolver(); }
  bool StopRequested() const { return stopping != nullptr && stopping->load(); }
  // The data folder: "data" under the application folder.
  std::string DataFolder() const { return appFolder + "\\data"; }
};

}  // namespace grd
