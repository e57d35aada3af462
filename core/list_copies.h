// The four lists that live in the working folder: copied in from the application folder at
// start-up and back every hour. A list in the application folder that someone changed while the
// hub ran is kept under a dated name before the hourly copy replaces it, so no edit is lost.
// What each list was when a hub last took it or put it there is kept in the working folder too
// (kStateName), so a process that did not start the hub (a lone cycle) knows it as well.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/file_identity.h"
#include "platform/site_context.h"

namespace grd {

class ListCopies {
 public:
  // The lists by the names used for the copies (names match without regard to case).
  static constexpr const char* kNames[] = {"logerlst.mdb", "BPList.mdb", "IPAList.mdb",
                                           "ALBPList.mdb"};
  // In the working folder: a line a list, "<name> <device> <inode> <size> <modified s> <ns>
  // <changed s> <ns>", or "<name> none" for a list that was not there to take.
  static constexpr const char kStateName[] = "grd-hub.lists";

  explicit ListCopies(const SiteContext& site) : site_(site) {}

  // Start-up: every list from the application folder into the working folder. A list that cannot
  // be copied is reported and the hub runs on with the working copy it has.
  void CopyIntoWorkDir();

  // The hourly copy of one list back into the application folder. When the list there is no
  // longer the file the hub last took from or put there, it is first kept beside it as
  // "<name>.edited-yyyy-mm-dd-hhnn.<ext>" and the activity log says so, unless it holds the same
  // bytes as the working copy (nothing of an edit would be lost). HubError when the copy fails.
  void CopyBack(const std::string& name);

  // The dated name under which an edited list is kept: "BPList.edited-2026-12-13-0100.mdb".
  static std::string EditedName(const std::string& name, const DateTime& now);

 private:
  std::optional<FileIdentity> IdentityInAppFolder(const std::string& name) const;
  void KeepEdited(const std::string& name);
  // The state file: read once, for the lists this process has not taken or put itself; written
  // whole after every change of what is known. A state file that cannot be read counts as none;
  // one that cannot be written is reported.
  void LoadKnown();
  void SaveKnown();

  const SiteContext& site_;
  // What each list in the application folder was when the hub last took it or put it there;
  // nothing when there was no list to take. Start-up fills it before the worker runs, the hourly
  // work reads and renews it on the worker thread only.
  std::map<std::string, std::optional<FileIdentity>> known_;
  bool loaded_ = false;
};

}  // namespace grd
