#include "loggers/logger_battery.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "platform/temp_files.h"
#include "stations/database.h"
#include "stations/list_database.h"
#include "stations/station_value.h"

namespace grd {
namespace {

constexpr char kTask[] = "UpdateLoggerBattery";

std::optional<double> IdOf(const FieldValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* s = std::get_if<std::string>(&value)) return ParseNumberText(*s);
  return std::nullopt;
}

// The folder's normal files in ascending Windows name order. A symbolic link is not one, even
// when it points at a file, and a folder that is a link is not walked: deleting through it would
// delete files elsewhere.
std::vector<std::string> DataFiles(const SiteContext& site, const std::string& folder) {
  const std::filesystem::path host = site.paths().Resolve(folder);
  site.files.RequireInsideDrive(folder);  // nothing outside the synced tree is read or deleted
  std::error_code linkError;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(host, linkError))) {
    throw HubError(folder, "the folder is a symbolic link, which is not followed");
  }
  std::vector<std::string> names = site.files.ListNormalFiles(folder);
  std::erase_if(names, [&host](const std::string& name) {
    // A sync tool's half-made or conflict copy is not the logger's data: neither read nor deleted.
    if (IsSyncTemporaryName(name)) return true;
    std::error_code ec;
    return std::filesystem::symlink_status(host / name, ec).type() !=
           std::filesystem::file_type::regular;
  });
  return names;
}

// The Batt text for one folder, deleting all files but the newest; HubError when the folder
// cannot be listed or a file cannot be deleted.
std::string ReadBattery(const SiteContext& site, const std::string& folder) {
  const std::vector<std::string> names = DataFiles(site, folder);
  if (names.empty()) return kNoData;
  for (size_t i = 0; i + 1 < names.size(); ++i) site.files.Delete(folder + names[i]);
  return ReadStationValue(site, folder + names.back(), 6, 12, 3);
}

void WalkLoggers(const SiteContext& site) {
  Database database = OpenWorkingList(site, "LOGERLST.mdb");
  Recordset records = database.OpenRecordset("SELECT * FROM Logger");
  records.MoveFirst();
  ColumnKind battKind = ColumnKind::kAny;
  bool found = false;
  for (const FieldInfo& info : records.fields()) {
    if (EqualsIgnoringCase(info.name, "Batt")) {
      battKind = info.kind;
      found = true;
    }
  }
  if (!found) {
    throw HubError(database.displayName(),
                   "field 'Batt' not found in table '" + records.table() + "'");
  }

  while (!records.eof()) {
    const FieldValue idValue = records.Get("Id");
    const std::optional<double> id = IdOf(idValue);
    const std::string key = "battery " + FieldValueToText(idValue);
    std::string problem;
    if (!id) {
      problem = "Id " + FieldValueForMessage(idValue) + " is not a number";
    } else {
      const std::string folder = BatteryFolder(*id);
      try {
        std::string batt = ReadBattery(site, folder);
        if (std::optional<FieldValue> stored = ToStoredValue(battKind, batt)) {
          records.Set("Batt", std::move(*stored));
        } else {
          problem = "Batt does not take " + FieldValueForMessage(batt);
        }
      } catch (const HubError& e) {
        problem = e.what();
      }
    }
    if (problem.empty()) {
      site.reporter.Clear(key);
    } else {
      site.reporter.Problem(key, std::string(kTask) + ": logger " +
                                     FieldValueToText(records.Get("Lokasi")) + ": " + problem +
                                     "; its Batt is kept");
    }
    records.MoveNext();
  }
  records.Close();
  database.Close();
}

}  // namespace

std::string BatteryFolder(double id) {
  return "C:\\Radwin\\DATA\\vwc\\hdz" + FormatNumber(id, "00") + "\\";
}

void UpdateLoggerBattery(const SiteContext& site) {
  try {
    WalkLoggers(site);
  } catch (const HubError& e) {
    if (!e.task().empty()) throw;
    throw e.WithTask(kTask);
  }
}

}  // namespace grd
