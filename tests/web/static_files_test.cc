/*
 * Tests InstallStaticFiles, which copies each name in kStaticFiles from an assets folder into the
 * site's data folder. It skips any file the site already has, logs sources that are missing, and
 * gives up when the data folder is absent. The tests also check StaticAssetsFolder, which picks
 * the assets folder in a set order: the GRD_HUB_ASSETS variable, then a build tree marked by
 * CMakeCache.txt, then share/grd-hub beside the program's bin folder. Other tests check the
 * shipped files themselves: their sizes, the dimensions read from the map JPEGs by JpegSize, and
 * the classes each stylesheet places.
 */
#include "web/static_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/site_fixture.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

// kData ends in a backslash, so Data joins a name by plain concatenation: Data("air.jpg") gives
// the data folder path followed by air.jpg.
constexpr char kData[] = R"(E:\dropbox\pusat\program\grd-hub\data\)";

std::string Data(std::string_view name) { return kData + std::string(name); }

// A shipped folder whose files say their own name.
class InstallStaticFilesTest : public ::testing::Test {
 protected:
  // Every name in kStaticFiles gets a source whose content is "shipped " plus that name, so a read
  // shows which copy reached the site.
  InstallStaticFilesTest() {
    for (std::string_view name : kStaticFiles) {
      test::WriteFile(assets_ / name, "shipped " + std::string(name));
    }
  }

  test::SiteFixture site_;
  test::TempDir assets_;
};

TEST_F(InstallStaticFilesTest, CopiesEveryMissingFileOnce) {
  InstallStaticFiles(site_.site(), assets_.path());
  for (std::string_view name : kStaticFiles) {
    EXPECT_EQ(site_.ReadFile(Data(name)), "shipped " + std::string(name));
  }
  const std::string log = site_.log().Text();
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("Installed E:\\dropbox\\pusat\\program\\grd-hub\\data\\kalba-area.jpg"),
            std::string::npos)
      << "start-up says what it installed";

  // A second start finds them there and leaves them, even when the shipped ones changed.
  test::WriteFile(assets_ / "air.jpg", "newer");
  InstallStaticFiles(site_.site(), assets_.path());
  EXPECT_EQ(site_.ReadFile(Data("air.jpg")), "shipped air.jpg");
}

TEST_F(InstallStaticFilesTest, NeverReplacesASitesOwnCopy) {
  site_.WriteFile(Data("newstyle.css"), "the site's own look");
  site_.WriteFile(Data("ALBAREA.JPG"), "the site's own map");  // the same name to Windows
  InstallStaticFiles(site_.site(), assets_.path());
  EXPECT_EQ(site_.ReadFile(Data("newstyle.css")), "the site's own look");
  EXPECT_EQ(site_.ReadFile(Data("ALBAREA.JPG")), "the site's own map");
  // The installer matches names without regard to case, so it takes ALBAREA.JPG for the
  // ALBarea.jpg it ships and makes no second file on the case-sensitive host.
  EXPECT_FALSE(fs::exists(site_.Host(kData) / "ALBarea.jpg"));
  EXPECT_EQ(site_.ReadFile(Data("kalba-area.jpg")), "shipped kalba-area.jpg");
}

TEST_F(InstallStaticFilesTest, AMissingSourceIsReportedAndTheOthersStillCome) {
  fs::remove(assets_ / "ALBstyle.css");
  InstallStaticFiles(site_.site(), assets_.path());
  EXPECT_FALSE(site_.Exists(Data("ALBstyle.css")));
  // A source missing from the assets folder is logged as "not installed" and does not stop the
  // rest from being copied.
  EXPECT_NE(site_.log().Text().find("ALBstyle.css not installed"), std::string::npos);
  EXPECT_EQ(site_.ReadFile(Data("ALBarea.jpg")), "shipped ALBarea.jpg");
}

TEST_F(InstallStaticFilesTest, NoDataFolderIsReportedAndNothingIsMade) {
  fs::remove_all(site_.Host(kData));
  InstallStaticFiles(site_.site(), assets_.path());
  // The installer only reports the missing data folder and does not create it.
  EXPECT_FALSE(fs::exists(site_.Host(kData)));
  EXPECT_NE(site_.log().Text().find("no data folder"), std::string::npos);
}

// Width and height from a JPEG's frame header, or nothing when there is none.
std::optional<std::pair<int, int>> JpegSize(const std::string& bytes) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  // A JPEG must open with the start-of-image marker FF D8; anything shorter than 4 bytes or
  // without it has no size.
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  size_t at = 2;
  // Each segment is FF, a marker byte and a big-endian length that counts its own two bytes but
  // not the marker, hence the step of 2 + length: at 2 with length 16, the next segment starts at
  // 20. The bound at + 9 < size keeps byte(at + 8) in range.
  while (at + 9 < bytes.size()) {
    if (byte(at) != 0xFF) return std::nullopt;
    uint8_t marker = byte(at + 1);
    size_t length = byte(at + 2) << 8 | byte(at + 3);
    // Start-of-frame markers run from C0 to CF, except C4, C8 and CC, which the JPEG standard
    // gives to other segments.
    bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame)
      return std::make_pair(byte(at + 7) << 8 | byte(at + 8), byte(at + 5) << 8 | byte(at + 6));
    at += 2 + length;
  }
  return std::nullopt;
}

TEST(StaticAssetsTest, TheShippedFilesAreThereAtTheirSizes) {
  fs::path folder = StaticAssetsFolder();
  for (std::string_view name : kStaticFiles) {
    SCOPED_TRACE(std::string(name));
    ASSERT_TRUE(fs::is_regular_file(folder / name));
    // Each shipped file must be a regular file under 400 KiB (409,600 bytes).
    EXPECT_LT(fs::file_size(folder / name), 400u * 1024u);
  }
  const std::pair<const char*, std::pair<int, int>> maps[] = {{"kalba-area.jpg", {1281, 2746}},
                                                              {"ALBarea.jpg", {1380, 3248}}};
  for (const auto& [name, size] : maps) {
    SCOPED_TRACE(name);
    EXPECT_EQ(JpegSize(test::ReadFile(folder / name)), size);
  }
  // The size of air.jpg is not pinned; the file only has to carry a frame header.
  EXPECT_TRUE(JpegSize(test::ReadFile(folder / "air.jpg")));
}

TEST(StaticAssetsTest, TheStylesheetsPlaceEveryClassThePagesUse) {
  fs::path folder = StaticAssetsFolder();
  const std::pair<const char*, std::vector<const char*>> sheets[] = {
      {"newstyle.css",
       {"ColAn", "ColAnErr", "ColAnLate", "ColT", "ColC", "BPMark", "BPMarkLate", "IPAMark",
        "IPAMarkLate"}},
      {"ALBstyle.css", {"BPMark", "BPMarkLate", "ColT"}}};
  for (const auto& [sheet, classes] : sheets) {
    std::string css = test::ReadFile(folder / sheet);
    // The rule that places the boxes names every class before its "position: absolute".
    size_t placing = css.find("position: absolute;");
    ASSERT_NE(placing, std::string::npos) << sheet;
    // rfind finds the end of the rule before it. When no rule comes before, npos + 1 wraps to 0
    // and the selector starts at the top of the file.
    size_t ruleStart = css.rfind('}', placing);
    std::string selector = css.substr(ruleStart + 1, placing - ruleStart - 1);
    for (const char* name : classes) {
      SCOPED_TRACE(std::string(sheet) + " " + name);
      std::string dotted = std::string(".") + name;
      size_t at = selector.find(dotted);
      ASSERT_NE(at, std::string::npos);
      // The next character must be ',' or ' ', so that ".ColAn" is not satisfied by the start of
      // ".ColAnErr".
      char after = selector[at + dotted.size()];
      EXPECT_TRUE(after == ',' || after == ' ') << after;
    }
  }
}

TEST(StaticAssetsTest, TheEnvironmentNamesAnotherFolder) {
  const char* before = getenv("GRD_HUB_ASSETS");
  // The old value is saved and restored at the end, because setenv changes the whole process for
  // every later test.
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("GRD_HUB_ASSETS", "/opt/site-assets", 1);
  EXPECT_EQ(StaticAssetsFolder(), fs::path("/opt/site-assets"));
  // An empty value counts as unset, so the folder falls back to another place and is never the
  // empty path.
  setenv("GRD_HUB_ASSETS", "", 1);
  EXPECT_NE(StaticAssetsFolder(), fs::path(""));
  if (saved) {
    setenv("GRD_HUB_ASSETS", saved->c_str(), 1);
  } else {
    unsetenv("GRD_HUB_ASSETS");
  }
}

TEST(StaticAssetsTest, AnInstalledProgramFindsShareBesideItsFolder) {
  test::TempDir prefix;
  fs::create_directories(prefix / "share" / "grd-hub");
  const fs::path program = prefix / "bin" / "grd-hub";
  // The two-argument form takes the variable's value and the program's path. Both nullptr and ""
  // fall back to share/grd-hub beside the program's bin folder, while a set value wins.
  EXPECT_EQ(StaticAssetsFolder(nullptr, program), prefix / "share" / "grd-hub");
  EXPECT_EQ(StaticAssetsFolder("", program), prefix / "share" / "grd-hub");
  EXPECT_EQ(StaticAssetsFolder("/opt/site-assets", program), fs::path("/opt/site-assets"));
}

TEST(StaticAssetsTest, AProgramDeeperInTheBuildTreeFindsItsTopsCopy) {
  test::TempDir build;
  // CMakeCache.txt marks the top of the build tree. A program anywhere below it uses the top's
  // share/grd-hub and passes over tests/share, which has no grd-hub.
  test::WriteFile(build / "CMakeCache.txt", "");
  fs::create_directories(build / "share" / "grd-hub");
  fs::create_directories(build / "tests" / "share");  // no grd-hub in it
  EXPECT_EQ(StaticAssetsFolder(nullptr, build / "tests" / "web" / "web_tests"),
            build / "share" / "grd-hub");
  EXPECT_EQ(StaticAssetsFolder(nullptr, build / "app" / "grd-hub"), build / "share" / "grd-hub");
}

TEST(StaticAssetsTest, AnInstallNeverTakesTheCopyOfAPrefixAboveIt) {
  test::TempDir usr;
  fs::create_directories(usr / "share" / "grd-hub");
  fs::create_directories(usr / "local" / "bin");
  // Only the program's own prefix is tried: usr/local/share/grd-hub is named even though it is
  // missing, and usr/share/grd-hub is not taken even though it exists.
  EXPECT_EQ(StaticAssetsFolder(nullptr, usr / "local" / "bin" / "grd-hub"),
            usr / "local" / "share" / "grd-hub");
}

TEST(StaticAssetsTest, WithoutAnyCopyTheInstalledPlaceIsNamed) {
  test::TempDir prefix;
  // With no copy anywhere, the result is still the install place rather than an error or an empty
  // path.
  EXPECT_EQ(StaticAssetsFolder(nullptr, prefix / "bin" / "grd-hub"), prefix / "share" / "grd-hub");
}

TEST(StaticAssetsTest, ThisBuildsProgramsUseTheBuildTreesCopy) {
  const char* before = getenv("GRD_HUB_ASSETS");
  // A set variable would override the build tree, so the test skips rather than check some other
  // folder.
  if (before != nullptr && *before != '\0') GTEST_SKIP() << "GRD_HUB_ASSETS is set";
  const fs::path folder = StaticAssetsFolder();
  EXPECT_EQ(folder.filename(), "grd-hub");
  EXPECT_EQ(folder.parent_path().filename(), "share");
  EXPECT_TRUE(fs::is_regular_file(folder / "kalba-area.jpg"));
}

}  // namespace
}  // namespace grd
