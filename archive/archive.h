// The dated archive of the chart pages: twice a day what changed in "data\radwin" on the current
// day is copied into "data\radwin\<yyyy>\<mmm>\<dd>".
#pragma once

#include <string>

#include "platform/copy_job.h"
#include "platform/site_context.h"

namespace grd {

// The archive root: application folder + "\data\radwin".
std::string ArchiveRoot(const SiteContext& site);

// Makes the year, month and day folders of today's archive where nothing of that name exists
// yet, level by level. HubError when one cannot be made (for instance without the archive
// root). Returns the day folder.
std::string MakeArchiveFolders(const SiteContext& site);

// The copy of the files of the archive root changed today into today's folder, overwriting,
// quietly: the same job the system's copy command line describes.
CopyJob ArchiveCopyJob(const SiteContext& site, const std::string& dayFolder);

// MakeArchiveFolders, then starts the copy; never waits for it.
void ArchiveRadwinDay(const SiteContext& site, CopyJobRunner& copies);

}  // namespace grd
