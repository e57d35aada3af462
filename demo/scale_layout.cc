#include "demo/scale_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>

namespace grd::demo {

const char* GroupFolder(StationGroup group) {
  switch (group) {
    case StationGroup::kBooster:
      return R"(E:\dropbox\Booster)";
    case StationGroup::kAlbBooster:
      return R"(E:\dropbox)";
    case StationGroup::kPlant:
      return R"(E:\dropbox\IPA)";
  }
  return "";
}

std::string StationFile(StationGroup group, int index) {
  // ALB stations sit directly below "E:\dropbox\": their names must not meet "Booster", "IPA" or
  // "pusat" there.
  const char* prefix = group == StationGroup::kBooster      ? "BP"
                       : group == StationGroup::kAlbBooster ? "ALB"
                                                            : "IPA";
  char name[32];
  std::snprintf(name, sizeof name, "%s%04d", prefix, index + 1);
  return name;
}

std::array<ValuePlace, 4> StationPlaces(int index) {
  // Four layouts, so that the readers meet different lines from station to station.
  const int shift = index % 4;
  return {ValuePlace{6 + shift, kValueStart, kValueLength},
          ValuePlace{7 + shift, kValueStart, kValueLength},
          ValuePlace{16 + shift, kValueStart, kValueLength},
          ValuePlace{17 + shift, kValueStart, kValueLength}};
}

std::string StationValue(StationGroup group, int index, int channel, int round) {
  const int salt = static_cast<int>(group) * 4 + channel + 16 * (round % 8);
  // Pressures 0.50 to 7.49 bar, levels 0.10 to 9.99 m.
  const double value =
      channel < 2 ? 0.5 + Spread(index, salt, 700) / 100.0 : 0.1 + Spread(index, salt, 990) / 100.0;
  char text[32];
  std::snprintf(text, sizeof text, "%*.2f", kValueLength, value);
  return text;
}

DateTime StationTime(const ScaleOptions& options, int index) {
  const bool stale = options.staleEvery > 0 && index % options.staleEvery == options.staleEvery - 1;
  return options.now.AddSeconds(stale ? -2 * 3600 : -(15 + Spread(index, 99, 40)));
}

namespace {

constexpr int kMapWidth = 1200;  // pixels of the dashboards' area maps used for marks
constexpr int kMapHeight = 2700;
constexpr int kMapMargin = 20;

// Cell `slot` of `slots` cells over the map, the slots spread over the grid by a stride that is
// prime to their count (so every cell is taken once), with a little jitter inside the cell.
MapPlace GridPlace(int slot, int slots) {
  const int width = kMapWidth - 2 * kMapMargin;
  const int height = kMapHeight - 2 * kMapMargin;
  const int columns =
      std::max(1, static_cast<int>(std::lround(std::sqrt(double(slots) * width / height))));
  const int rows = (slots + columns - 1) / columns;
  int stride = std::max(1, static_cast<int>(slots * 0.618));
  while (std::gcd(stride, slots) != 1) ++stride;
  const int cell = static_cast<int>(static_cast<int64_t>(slot) * stride % slots);
  const int cellWidth = width / columns;
  const int cellHeight = height / rows;
  return {kMapMargin + cell % columns * cellWidth + Spread(slot, 11, std::max(1, cellWidth / 3)),
          kMapMargin + cell / columns * cellHeight + Spread(slot, 12, std::max(1, cellHeight / 3))};
}

}  // namespace

MapPlace LoggerPlace(const ScaleOptions& options, int index) {
  return GridPlace(index, options.loggers + options.boosters + options.plants);
}

MapPlace StationPlace(const ScaleOptions& options, StationGroup group, int index) {
  switch (group) {
    case StationGroup::kAlbBooster:
      return GridPlace(index, options.albBoosters);
    case StationGroup::kBooster:
      return GridPlace(options.loggers + index,
                       options.loggers + options.boosters + options.plants);
    case StationGroup::kPlant:
      return GridPlace(options.loggers + options.boosters + index,
                       options.loggers + options.boosters + options.plants);
  }
  return {};
}

bool IsHwmLogger(int index) { return index % 2 == 0; }

bool IsAlarmLogger(int index) { return index % 20 == 1; }

bool IsSilentLogger(int index) { return index % 20 == 3; }

std::string LoggerFile(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "LG%04d", index + 1);
  return name;
}

int LoggerId(int index) { return index + 1; }

std::string BatteryFolderName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "hdz%02d", LoggerId(index));
  return name;
}

DateTime LoggerDatabaseTime(const ScaleOptions& options) { return options.now.AddSeconds(-65); }

int Spread(int index, int salt, int range) {
  // splitmix64: cheap, and the same on every host.
  uint64_t z = static_cast<uint64_t>(index) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(salt);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<int>(z % static_cast<uint64_t>(range));
}

}  // namespace grd::demo
