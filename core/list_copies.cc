#include "core/list_copies.h"

#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "stations/database.h"
#include "stations/database_copy.h"

namespace grd {

std::string ListCopies::EditedName(const std::string& name, const DateTime& now) {
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  return stem + ".edited-" + FormatDate(now, "yyyy-mm-dd-hhnn") + extension;
}

std::optional<FileIdentity> ListCopies::IdentityInAppFolder(const std::string& name) const {
  return IdentityOf(site_.paths().Resolve(site_.appFolder + "\\" + name));
}

void ListCopies::CopyIntoWorkDir() {
  for (const char* name : kNames) {
    const std::string from = site_.appFolder + "\\" + name;
    const std::string to = site_.workDir + "\\" + name;
    // Taken before the copy: a change made while it runs counts as an edit. A list that could
    // not be taken is not known, so the hourly copy keeps whatever stands there then.
    known_.erase(name);
    try {
      const std::optional<FileIdentity> taken = IdentityInAppFolder(name);
      if (CopyDatabase(site_, from, to) == CopyOutcome::kConverted) {
        site_.log.Append("List " + from + " is an Access file: its working copy " + to +
                         " was converted to SQLite");
      }
      known_[name] = taken;
    } catch (const HubError& e) {
      site_.reporter.Problem(
          "FormLoad " + std::string(name),
          std::string("FormLoad: ") + e.what() + " (the hub runs on with the working copy it has)");
    }
  }
}

void ListCopies::KeepEdited(const std::string& name) {
  const std::string list = site_.appFolder + "\\" + name;
  const std::string kept = site_.appFolder + "\\" + EditedName(name, site_.clock.Now());
  // An SQLite list is copied through SQLite, so a change still in its journal comes along; any
  // other file byte for byte, as it stands.
  if (ReadDatabaseFormat(site_.paths().Resolve(list), list) == DatabaseFormat::kSqlite) {
    CopyDatabase(site_, list, kept);
  } else {
    site_.files.CopyFile(list, kept);
  }
  site_.log.Append("List " + list + " was edited while the hub ran: the edited file is kept as " +
                   kept + ", and the list is replaced by the working copy as every hour. " +
                   "To use the edit, stop the hub, put the kept file in place of " + list +
                   " and start the hub again");
}

void ListCopies::CopyBack(const std::string& name) {
  const std::optional<FileIdentity> now = IdentityInAppFolder(name);
  const auto known = known_.find(name);
  const bool edited = now && (known == known_.end() || known->second != now);
  if (edited) KeepEdited(name);
  CopyDatabase(site_, site_.workDir + "\\" + name, site_.appFolder + "\\" + name);
  known_[name] = IdentityInAppFolder(name);
}

}  // namespace grd
