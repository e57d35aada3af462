/*
 * Builds today's dated archive folder under the chart pages' folder, one level at a time, and
 * starts a copy into it without waiting. Only files of the archive root changed since today's
 * midnight are copied.
 */
#include "archive/archive.h"

#include "platform/patterns.h"

namespace grd {

std::string ArchiveRoot(const SiteContext& site) { return site.DataFolder() + "\\radwin"; }

std::string MakeArchiveFolders(const SiteContext& site) {
  // Each part is formatted from the clock when it is needed.
  const std::string year = ArchiveRoot(site) + "\\" + FormatDate(site.clock.Now(), "yyyy");
  // Only a missing folder is made, so a second run on the same day reuses the same folders.
  if (!site.files.Exists(year)) site.files.CreateFolder(year);
  const std::string month = year + "\\" + FormatDate(site.clock.Now(), "mmm", site.names);
  if (!site.files.Exists(month)) site.files.CreateFolder(month);
  const std::string day = month + "\\" + FormatDate(site.clock.Now(), "dd");
  if (!site.files.Exists(day)) site.files.CreateFolder(day);
  return day;
}

CopyJob ArchiveCopyJob(const SiteContext& site, const std::string& dayFolder) {
  // The copy command's "/D:mm-dd-yy": files changed on or after today.
  const DateTime now = site.clock.Now();
  CopyJob job;
  job.sourceFolder = ArchiveRoot(site);
  job.pattern = "*.*";
  job.destFolder = dayFolder;
  job.overwrite = true;
  job.quiet = true;
  // Midnight of the current day: at 14:30 on 5 March, files changed from 00:00 that day on.
  job.changedSince = DateTime{now.year, now.month, now.day, 0, 0, 0};
  return job;
}

void ArchiveRadwinDay(const SiteContext& site, CopyJobRunner& copies) {
  const std::string dayFolder = MakeArchiveFolders(site);
  copies.Start(ArchiveCopyJob(site, dayFolder));
}

}  // namespace grd
