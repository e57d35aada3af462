#include "core/list_copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "platform/atomic_writer.h"
#include "platform/hub_error.h"
#include "platform/normal_file.h"
#include "platform/patterns.h"
#include "stations/database.h"
#include "stations/database_copy.h"

namespace grd {
namespace {

// Enough for the four lists' lines many times over: a larger file is no state file of ours.
constexpr size_t kMostStateBytes = 16 * 1024;

std::string StateLine(const std::string& name, const std::optional<FileIdentity>& identity) {
  if (!identity) return name + " none";
  std::ostringstream line;
  line << name << ' ' << identity->device << ' ' << identity->inode << ' ' << identity->size << ' '
       << identity->modified.tv_sec << ' ' << identity->modified.tv_nsec << ' '
       << identity->changed.tv_sec << ' ' << identity->changed.tv_nsec;
  return line.str();
}

// A state line read back: the list's name and what it was; false for a line that is no such line.
bool ParseStateLine(const std::string& line, std::string& name,
                    std::optional<FileIdentity>& identity) {
  std::istringstream in(line);
  std::string rest;
  if (!(in >> name >> rest)) return false;
  if (rest == "none") {
    identity.reset();
    return !(in >> rest);
  }
  FileIdentity read;
  std::istringstream fields(line.substr(line.find(' ') + 1));
  if (!(fields >> read.device >> read.inode >> read.size >> read.modified.tv_sec >>
        read.modified.tv_nsec >> read.changed.tv_sec >> read.changed.tv_nsec) ||
      (fields >> rest)) {
    return false;
  }
  identity = read;
  return true;
}

// Whether two normal files hold the same bytes (false when either cannot be read).
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat infoA;
  struct stat infoB;
  const int fdA = OpenNormalFile(a, &infoA);
  const int fdB = fdA < 0 ? -1 : OpenNormalFile(b, &infoB);
  bool same = fdA >= 0 && fdB >= 0 && infoA.st_size == infoB.st_size;
  std::string bufferA(64 * 1024, '\0');
  std::string bufferB(bufferA.size(), '\0');
  for (off_t at = 0; same && at < infoA.st_size;) {
    const ssize_t gotA = ::pread(fdA, bufferA.data(), bufferA.size(), at);
    const ssize_t gotB = gotA > 0 ? ::pread(fdB, bufferB.data(), static_cast<size_t>(gotA), at) : 0;
    same = gotA > 0 && gotB == gotA && std::memcmp(bufferA.data(), bufferB.data(), gotA) == 0;
    at += gotA;
  }
  if (fdA >= 0) ::close(fdA);
  if (fdB >= 0) ::close(fdB);
  return same;
}

// Whether SQLite may hold changes of the file beside it that its own bytes do not show yet.
bool HasJournal(const std::filesystem::path& host) {
  struct stat info;
  return ::stat((host.string() + "-journal").c_str(), &info) == 0 ||
         ::stat((host.string() + "-wal").c_str(), &info) == 0;
}

}  // namespace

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
      loaded_ = true;  // what start-up took replaces what any earlier process knew
    } catch (const HubError& e) {
      site_.reporter.Problem(
          "FormLoad " + std::string(name),
          std::string("FormLoad: ") + e.what() + " (the hub runs on with the working copy it has)");
    }
  }
  SaveKnown();
}

void ListCopies::LoadKnown() {
  if (loaded_) return;
  loaded_ = true;
  try {
    const SmallFile state = ReadSmallNormalFile(
        site_.paths().Resolve(site_.workDir + "\\" + kStateName), kMostStateBytes);
    if (!state.ok()) return;
    std::istringstream lines(state.bytes);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string name;
      std::optional<FileIdentity> identity;
      if (!ParseStateLine(line, name, identity)) continue;
      for (const char* list : kNames) {
        if (name == list) known_.emplace(name, identity);  // what this process knows stands
      }
    }
  } catch (const HubError&) {  // no state to go by: every list there counts as unknown
  }
}

void ListCopies::SaveKnown() {
  std::vector<std::string> lines;
  for (const auto& [name, identity] : known_) lines.push_back(StateLine(name, identity));
  try {
    WriteTextFile(site_.workDir + "\\" + kStateName, lines, site_.paths());
    site_.reporter.Clear(kStateName);
  } catch (const HubError& e) {
    site_.reporter.Problem(kStateName, std::string(e.what()) +
                                           " (the lists there may be kept as edited at the next "
                                           "hourly copy by a process that did not start the hub)");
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
  LoadKnown();
  const std::string list = site_.appFolder + "\\" + name;
  const std::string working = site_.workDir + "\\" + name;
  const std::optional<FileIdentity> now = IdentityInAppFolder(name);
  const auto known = known_.find(name);
  const bool changed = now && (known == known_.end() || known->second != now);
  if (changed) {
    const std::filesystem::path listHost = site_.paths().Resolve(list);
    const std::filesystem::path workingHost = site_.paths().Resolve(working);
    const bool same = !HasJournal(listHost) && SameBytes(listHost, workingHost);
    if (!same) KeepEdited(name);
  }
  CopyDatabase(site_, working, list);
  known_[name] = IdentityInAppFolder(name);
  SaveKnown();
}

}  // namespace grd
