// Makes a scale site and says how long it took and how big it is.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>

#include "bench/scale_site.h"

// Makes the site, times only that, then prints its file, whether it was reused, the seconds taken
// and the files and bytes under its folder; any exception ends it with status 1.
int main(int argc, char** argv) {
  CLI::App app{"Makes a made-up site for measuring the hub"};
  int scale = 1;
  std::string dir;
  // Zero stands for "not given": the checks below reject 0 on the command line, so only an absent
  // option leaves these at 0.
  int exportLines = 0;
  int logRows = 0;
  app.add_option("--scale", scale, "1: the utility's size; 100: a hundred times its counts")
      ->check(CLI::PositiveNumber);
  app.add_option("--dir", dir, "folder of the site (default: grd-hub-scale-<scale> in /tmp)");
  app.add_option("--export-lines", exportLines, "lines of each HWM export")
      ->check(CLI::PositiveNumber);
  app.add_option("--log-rows", logRows, "rows of each logger database")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  try {
    grd::bench::ScaleOptions options = grd::bench::OptionsForScale(scale);
    // A given count replaces the scale's own; for example --scale 100 --log-rows 50 keeps the
    // other scale-100 counts and sets 50 rows.
    if (exportLines > 0) options.exportLines = exportLines;
    if (logRows > 0) options.logRows = logRows;
    const std::filesystem::path root =
        dir.empty() ? grd::bench::DefaultSiteFolder(scale) : std::filesystem::path(dir);

    const auto start = std::chrono::steady_clock::now();
    const grd::bench::ScaleSite site = grd::bench::MakeScaleSite(root, options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Measured after the clock stops, so walking the folder is not counted in generate_seconds.
    const grd::bench::SiteSize size = grd::bench::MeasureSite(root);

    std::printf("site_file: %s\n", site.siteFile.c_str());
    std::printf("site: %s\n", site.reused ? "reused" : "generated");
    std::printf("generate_seconds: %.2f\n", took.count());
    std::printf("site_files: %d\n", size.files);
    std::printf("site_bytes: %ju\n", size.bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_scale_site: %s\n", e.what());
    return 1;
  }
  return 0;
}
