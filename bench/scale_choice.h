// The choice of a scale site that the benchmarks share: --scale, --dir, --export-lines and
// --log-rows, and what they come to.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>

#include "demo/scale_site.h"

namespace grd::bench {

struct ScaleChoice {
  int scale = 1;
  std::string dir;
  int exportLines = 0;  // 0: the scale's own
  int logRows = 0;

  // --scale and --dir; with `sizes`, --export-lines and --log-rows too (`sizeNote` after their
  // help text).
  void AddOptions(CLI::App& app, bool sizes = true, const std::string& sizeNote = "") {
    app.add_option("--scale", scale, "1: the utility's size; 100: a hundred times its counts")
        ->check(CLI::PositiveNumber);
    app.add_option("--dir", dir, "folder of the site (default: grd-hub-scale-<scale> in /tmp)");
    if (!sizes) return;
    app.add_option("--export-lines", exportLines, "lines of each HWM export" + sizeNote)
        ->check(CLI::PositiveNumber);
    app.add_option("--log-rows", logRows, "rows of each logger database" + sizeNote)
        ->check(CLI::PositiveNumber);
  }

  demo::ScaleOptions Options() const {
    demo::ScaleOptions options = demo::OptionsForScale(scale);
    if (exportLines > 0) options.exportLines = exportLines;
    if (logRows > 0) options.logRows = logRows;
    return options;
  }

  std::filesystem::path Root() const {
    return dir.empty() ? demo::DefaultSiteFolder(scale) : std::filesystem::path(dir);
  }
};

}  // namespace grd::bench
