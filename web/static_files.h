// The static files that the dashboard pages refer to: the look of the boxes and the map pictures;
// and the local chart loader, which a site's chart_loader setting may name so that the chart pages
// draw without the internet (the adapter and, beside it, the dygraphs library it draws with).
// The hub ships its own; a site may keep its own copies in the data folder instead.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "platform/site_context.h"

namespace grd {

inline constexpr std::array<std::string_view, 8> kStaticFiles = {
    "newstyle.css", "ALBstyle.css",    "air.jpg",        "kalba-area.jpg",
    "ALBarea.jpg",  "chart-loader.js", "dygraph.min.js", "dygraph.min.css"};

// The local chart loader's file in the data folder.
inline constexpr std::string_view kLocalChartLoader = "chart-loader.js";

// Copies each static file from the assets folder into the data folder when the data folder has
// none of that name (in any letter case); a site's own copy is never replaced. A file that
// cannot be copied (no data folder, no source) is reported and the others are still tried.
void InstallStaticFiles(const SiteContext& site, const std::filesystem::path& assetsFolder);

// The folder of the shipped static files: the environment variable GRD_HUB_ASSETS when it is set
// and not empty, else share/grd-hub beside the program's own folder, as an install lays it out
// (bin/grd-hub, share/grd-hub/). A program built anywhere in a build tree, which keeps such a copy
// at its top, takes that one.
std::filesystem::path StaticAssetsFolder();

// The same rule for a given override (null or empty: none) and a given program file.
std::filesystem::path StaticAssetsFolder(const char* given, const std::filesystem::path& program);

}  // namespace grd
