// The names, places and values of the made-up site: what the list databases say and what the
// station and logger files hold must agree, so both sides take them from here.
#pragma once

#include <array>
#include <string>

#include "demo/scale_site.h"
#include "platform/date_time.h"

namespace grd::demo {

inline constexpr char kAppFolder[] = R"(E:\dropbox\pusat\program\grd-hub)";
inline constexpr char kWorkDir[] = R"(e:\log)";
// The logger collection program's folder: the first 16 characters of the application folder.
inline constexpr char kCollectionFolder[] = R"(E:\dropbox\pusat\FieldArc\Data)";
inline constexpr char kExportFolder[] = R"(c:\radwin\data\wims)";
inline constexpr char kBatteryFolder[] = R"(C:\Radwin\DATA\vwc)";

// The three station groups and the folder below which each keeps its stations' folders.
enum class StationGroup { kBooster, kAlbBooster, kPlant };
const char* GroupFolder(StationGroup group);  // "E:\dropbox\Booster", "E:\dropbox", ...

// Station folder names (the list's File field); index from 0.
std::string StationFile(StationGroup group, int index);

// Where each of the four values (P1, P2, Lev1, Lev2) sits in a station's file, from 1.
struct ValuePlace {
  int line = 0;
  int start = 0;
  int length = 0;
};
inline constexpr int kStationFileLines = 30;
inline constexpr int kValueStart = 13;  // after an 11-character label and ": "
inline constexpr int kValueLength = 6;
std::array<ValuePlace, 4> StationPlaces(int index);
// The value text at a place: kValueLength characters, right aligned ("  2.45").
std::string StationValue(StationGroup group, int index, int channel, int round = 0);
// The time of the station's last report (its file's modification time).
DateTime StationTime(const ScaleOptions& options, int index);

// Where a mark stands on its map. Every mark of a map has a cell of its own in a grid laid over
// the map, so no two stand at the same place, and the groups mix across the map. The main map
// holds the loggers, boosters and plants; the ALB map the ALB boosters.
struct MapPlace {
  int x = 0;
  int y = 0;
};
MapPlace LoggerPlace(const ScaleOptions& options, int index);
MapPlace StationPlace(const ScaleOptions& options, StationGroup group, int index);

// Loggers, index from 0: the even ones are HWM loggers (CSV export and battery folder), the
// odd ones database loggers (File + "D.mdb").
bool IsHwmLogger(int index);
std::string LoggerFile(int index);  // "LG0001"
int LoggerId(int index);            // 1, 2, ...
// Loggers that show the other states on the dashboard: one in twenty is in alarm (its limits lie
// above any pressure), and one in twenty has fallen silent (its newest row is three days old and
// no sample is added). Both are database loggers.
bool IsAlarmLogger(int index);
bool IsSilentLogger(int index);
inline constexpr int kSilentDays = 3;
// "hdz" + Id with at least two digits.
std::string BatteryFolderName(int index);
// The modification time of both copies of a logger database: equal, so the mirror (newer only)
// has nothing to copy in a steady minute.
DateTime LoggerDatabaseTime(const ScaleOptions& options);

// A deterministic spread of whole numbers from 0 to range - 1 for (index, salt).
int Spread(int index, int salt, int range);

}  // namespace grd::demo
