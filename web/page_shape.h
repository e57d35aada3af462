// What the dashboard pages take from the site file: their map pictures and the public paths their
// links go to. The defaults are the example utility's.
#pragma once

#include <string>

namespace grd {

// A map picture in the data folder, shown at width x height pixels.
struct MapPicture {
  std::string picture;  // its name (or path) relative to the data folder, as the page refers to it
  int width = 0;
  int height = 0;

  bool operator==(const MapPicture&) const = default;
};

inline MapPicture DefaultMainMap() { return {"kalba-area.jpg", 1281, 2746}; }
inline MapPicture DefaultAlbMap() { return {"ALBarea.jpg", 1380, 3248}; }

inline constexpr char kDefaultChartPath[] = "pusat/program/grd-hub/data/radwin/";
inline constexpr char kDefaultLoggerPath[] = "pusat/FieldArc/data/";

// The main pages' shape: the map, and the paths after PublicUrl of the HWM loggers' chart pages
// and of the other loggers' pages (the logger collection program's data folder).
struct MainPageShape {
  MapPicture map = DefaultMainMap();
  std::string chartPath = kDefaultChartPath;
  std::string loggerPath = kDefaultLoggerPath;
};

}  // namespace grd
