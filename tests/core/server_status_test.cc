/*
 * Tests WriteServerStatus. The status file in the application folder's data folder is written
 * whole as six CRLF-ended lines. A repeat within the same second gives the same bytes, and
 * Indonesian names change the month's name. A missing data folder throws HubError and creates
 * nothing.
 */
#include "core/server_status.h"

#include <gtest/gtest.h>

#include "platform/hub_error.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

constexpr char kStatusFile[] = R"(E:\dropbox\pusat\program\grd-hub\data\new.txt)";

TEST(ServerStatusTest, WritesTheSixLinesWholeEveryTime) {
  test::SiteFixture fixture;
  // This older file is longer than the new text, so an equal read-back shows the old file was
  // replaced and not overwritten in place.
  fixture.WriteFile(kStatusFile, std::string(500, 'o'));  // an older, longer file
  WriteServerStatus(fixture.site());
  const std::string expected =
      "DATA STATUS OPERASIONAL SERVER\r\n"
      "PDAM KALBARONA - MAIN SERVER\r\n"
      "\r\n"
      ">> KONDISI TERKINI\r\n"
      "07 December 2020 - 10:20:30\r\n"
      "==================================\r\n";
  EXPECT_EQ(fixture.ReadFile(kStatusFile), expected);

  WriteServerStatus(fixture.site());  // twice within the same second: the same file
  EXPECT_EQ(fixture.ReadFile(kStatusFile), expected);

  fixture.site().names = NameLanguage::kIndonesian;
  WriteServerStatus(fixture.site());
  EXPECT_NE(fixture.ReadFile(kStatusFile).find("07 Desember 2020 - 10:20:30\r\n"),
            std::string::npos);
}

TEST(ServerStatusTest, AMissingDataFolderFailsAndWritesNothing) {
  test::SiteFixture fixture;
  // No data folder exists under this folder, so the write has nowhere to go.
  fixture.site().appFolder = R"(E:\elsewhere)";
  EXPECT_THROW(WriteServerStatus(fixture.site()), HubError);
  EXPECT_FALSE(fixture.Exists(R"(E:\elsewhere\data\new.txt)"));
}

}  // namespace
}  // namespace grd
