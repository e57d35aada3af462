#include "core/production_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

constexpr char kList[] = R"(E:\dropbox\pusat\program\grd-hub\PRDLIST.mdb)";

// Plants: IPA 1 has no capacity, no current production and 9000 m3; IPA 2 to 7 are ordinary.
// Mini plants: 20 l/s, 12.34 now, 1500 m3. Wells: PRDMAX = number (SB 3: 0), 1.5 now, 30 x
// number m3. A later duplicate of IPA 1 and a lower-case "ipa" row must be ignored.
std::string PlantRows() {
  std::string sql =
      "INSERT INTO Instalasi VALUES ('IPA', 1, 'Wedomba', 0, 0, 9000);"
      "INSERT INTO Instalasi VALUES ('IPA', 2, 'Kemalat', 250, 180.25, 6000);";
  for (int i = 3; i <= 7; ++i) {
    sql += "INSERT INTO Instalasi VALUES ('IPA', " + std::to_string(i) + ", 'Plant " +
           std::to_string(i) + "', 100, 50, 3000);";
  }
  sql +=
      "INSERT INTO Instalasi VALUES ('IPA', 1, 'Duplicate', 999, 999, 999);"
      "INSERT INTO Instalasi VALUES ('ipa', 2, 'Lower case', 999, 999, 999);";
  return sql;
}

std::string MiniPlantRows() {
  std::string sql;
  for (int i = 1; i <= 5; ++i) {
    sql += "INSERT INTO Instalasi VALUES ('WT', " + std::to_string(i) + ", 'Mini " +
           std::to_string(i) + "', 20, 12.34, 1500);";
  }
  return sql;
}

std::string WellRows() {
  std::string sql;
  for (int i = 52; i >= 1; --i) {  // table order need not follow the numbers
    const std::string n = std::to_string(i);
    sql += "INSERT INTO Instalasi VALUES ('SB', " + n + ", 'Well " + n + "', " +
           (i == 3 ? "0" : n) + ", 1.5, " + std::to_string(30 * i) + ");";
  }
  return sql;
}

// One transaction: a commit per insert would make each test take seconds.
std::string FullTable() {
  return "BEGIN;" + PlantRows() + MiniPlantRows() + WellRows() + "COMMIT;";
}

class ProductionPanelTest : public ::testing::Test {
 protected:
  void MakeTable(const std::string& sql) { fixture_.MakeList(kList, {"Instalasi"}, sql); }

  ProductionPanel Start(bool jitter) {
    ProductionPanel panel;
    PanelRandom random(jitter);
    ShowProduction(site(), panel, random);
    ShowBoreWellPage(site(), panel, random, panel.SBPage);
    return panel;
  }

  SiteContext& site() { return fixture_.site(); }

  test::SiteFixture fixture_;
};

// The texts of one row: name, capacity, current, daily.
std::vector<std::string> Row(const ProductionPanel& panel, size_t index) {
  return {panel.Text5[index].text, panel.Text6[index].text, panel.Text4[index].text,
          panel.Text3[index].text};
}

TEST(PanelRandomTest, SameSequenceEveryStartWithinRange) {
  PanelRandom first;
  PanelRandom second;
  PanelRandom still(false);
  double previous = -1;
  bool varies = false;
  for (int i = 0; i < 1000; ++i) {
    const double value = first.Next();
    EXPECT_GE(value, 0.0);
    EXPECT_LT(value, 1.0);
    EXPECT_EQ(value, second.Next());
    EXPECT_EQ(still.Next(), 0.0);
    varies = varies || (previous >= 0 && value != previous);
    previous = value;
  }
  EXPECT_TRUE(varies);
}

TEST_F(ProductionPanelTest, JitterOffShowsStoredFiguresInEachPanelsFormats) {
  MakeTable(FullTable());
  const ProductionPanel panel = Start(false);

  using Texts = std::vector<std::string>;
  // No capacity gives an empty box, 0 l/s ".0", 9000 m3 a day of 300; the first record of a
  // pair wins and JENIS is compared as it stands.
  EXPECT_EQ(Row(panel, 0), (Texts{"Wedomba", "", ".0", "300"}));
  EXPECT_EQ(Row(panel, 1), (Texts{"Kemalat", "250", "180.3", "200"}));
  EXPECT_EQ(Row(panel, 6), (Texts{"Plant 7", "100", "50.0", "100"}));
  EXPECT_EQ(Row(panel, 7), (Texts{"Mini 1", "20", "12.34", "50.0"}));
  EXPECT_EQ(Row(panel, 11), (Texts{"Mini 5", "20", "12.34", "50.0"}));
  // Bore wells: "0" patterns, so a well without capacity shows 0.
  EXPECT_EQ(Row(panel, 31), (Texts{"Well 1", "1", "1.50", "1.0"}));
  EXPECT_EQ(Row(panel, 33), (Texts{"Well 3", "0", "1.50", "3.0"}));
  EXPECT_EQ(Row(panel, 35), (Texts{"Well 5", "5", "1.50", "5.0"}));

  // Totals rows carry no name; wells summed over all 52 (1378 - 3 of SB 3).
  EXPECT_EQ(Row(panel, 20), (Texts{"", "750", "430.3", "1000"}));
  EXPECT_EQ(Row(panel, 21), (Texts{"", "100", "61.70", "250.0"}));
  EXPECT_EQ(Row(panel, 30), (Texts{"", "1375", "78.00", "1378.0"}));
  EXPECT_EQ(Row(panel, 25), (Texts{"", "2225", "570.0", "2628"}));

  EXPECT_EQ(panel.Command3, (std::array<std::string, 7>{"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(panel.WTB, (std::array<std::string, 6>{"", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(panel.SBB, (std::array<std::string, 6>{"", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(panel.Text4[0].background, kPanelWhite);
  EXPECT_FALSE(site().reporter.Has("ShowProduction"));
}

TEST_F(ProductionPanelTest, EachFigureAndSumDrawsItsOwnFractionInOrder) {
  MakeTable(FullTable());
  const ProductionPanel panel = Start(true);

  // A plant producing nothing still shows a figure from .0 to 1.0.
  const std::string& idle = panel.Text4[0].text;
  ASSERT_FALSE(idle.empty());
  EXPECT_TRUE(idle.front() == '.' || idle == "1.0") << idle;

  // The same draws, taken in the order the rows take them: cell, then sum.
  PanelRandom random;
  const double plantNow[] = {0, 180.25, 50, 50, 50, 50, 50};
  double plants = 0;
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(panel.Text4[i].text, FormatNumber(plantNow[i] + random.Next(), "#.0")) << i;
    plants += plantNow[i] + random.Next();
  }
  double minis = 0;
  for (int i = 7; i <= 11; ++i) {
    EXPECT_EQ(panel.Text4[i].text, FormatNumber(12.34 + random.Next(), "#.00")) << i;
    minis += 12.34 + random.Next() * 0.5;
  }
  double wells = 0;
  for (int i = 1; i <= 52; ++i) wells += 1.5 + random.Next() * 0.5;
  EXPECT_EQ(panel.Text4[20].text, FormatNumber(plants, "#.0"));
  EXPECT_EQ(panel.Text4[21].text, FormatNumber(minis, "#.00"));
  EXPECT_EQ(panel.Text4[30].text, FormatNumber(wells, "#.00"));
  EXPECT_EQ(panel.Text4[25].text, FormatNumber(plants + minis + wells, "#.0"));
  for (int i = 31; i <= 35; ++i) {
    EXPECT_EQ(panel.Text4[i].text, FormatNumber(1.5 + random.Next(), "0.00")) << i;
  }
  // Figures that carry no random amount stay exact.
  EXPECT_EQ(panel.Text6[20].text, "750");
  EXPECT_EQ(panel.Text3[25].text, "2628");
}

TEST_F(ProductionPanelTest, TwoStartsShowTheSameFigures) {
  MakeTable(FullTable());
  const ProductionPanel first = Start(true);
  const ProductionPanel second = Start(true);
  for (size_t i = 0; i < kPanelCells; ++i) EXPECT_EQ(Row(first, i), Row(second, i)) << i;
}

TEST_F(ProductionPanelTest, PagingStopsAtTheLastAndFirstPagesAndLeavesTheTotals) {
  MakeTable(FullTable());
  ProductionPanel panel = Start(true);
  const std::vector<std::string> wellTotals = Row(panel, 30);
  const std::vector<std::string> grandTotals = Row(panel, 25);
  PanelRandom random(true);

  const auto shows = [&](int first) {
    EXPECT_EQ(panel.SBPage, first);
    for (int i = 1; i <= 5; ++i) {
      const std::string n = std::to_string(first + i - 1);
      EXPECT_EQ(panel.SBB[i], n);
      EXPECT_EQ(panel.Text5[i + 30].text, "Well " + n);
      EXPECT_EQ(panel.Text3[i + 30].text, n + ".0");
    }
  };
  for (int first : {6, 11, 16, 21, 26, 31, 36, 41, 46, 48, 48}) {
    SBNext_Click(site(), panel, random);
    shows(first);
  }
  for (int first : {43, 38, 33, 28, 23, 18, 13, 8, 3, 1, 1}) {
    SBPrev_Click(site(), panel, random);
    shows(first);
  }
  EXPECT_EQ(Row(panel, 30), wellTotals);
  EXPECT_EQ(Row(panel, 25), grandTotals);
}

TEST_F(ProductionPanelTest, MissingInstallationShowsAnEmptyRowCountsZeroAndIsReported) {
  MakeTable(FullTable());
  const ProductionPanel whole = Start(true);

  fixture_.ExecuteSql(kList,
                      "DELETE FROM Instalasi WHERE JENIS = 'IPA' AND IDXINS = 3;"
                      "DELETE FROM Instalasi WHERE JENIS = 'SB' AND IDXINS = 2;"
                      "UPDATE Instalasi SET PRDNOW = NULL WHERE JENIS = 'WT' AND IDXINS = 4;");
  const ProductionPanel panel = Start(true);

  using Texts = std::vector<std::string>;
  EXPECT_EQ(Row(panel, 2), (Texts{"", "", "", ""}));
  EXPECT_EQ(panel.Command3[2], "3");
  EXPECT_EQ(Row(panel, 10), (Texts{"Mini 4", "20", "", "50.0"}));
  EXPECT_EQ(Row(panel, 32), (Texts{"", "", "", ""}));
  EXPECT_EQ(panel.SBB[2], "2");
  // The draws go on as before, so every other figure is the same.
  for (size_t i : {0, 1, 3, 6, 7, 11, 31, 33, 35}) EXPECT_EQ(Row(panel, i), Row(whole, i)) << i;
  // The sums count the missing as 0.
  EXPECT_EQ(panel.Text6[20].text, "650");
  EXPECT_EQ(panel.Text3[20].text, "900");
  EXPECT_EQ(panel.Text6[30].text, "1373");
  EXPECT_EQ(panel.Text3[30].text, "1376.0");

  EXPECT_TRUE(site().reporter.Has("ShowProduction"));
  EXPECT_TRUE(site().reporter.Has("ShowBoreWellPage"));
  const std::string log = fixture_.log().Text();
  EXPECT_NE(log.find("no record for IPA 3"), std::string::npos) << log;
  EXPECT_NE(log.find("PRDNOW of WT 4 is not a number"), std::string::npos) << log;
  EXPECT_NE(log.find("no record for SB 2"), std::string::npos) << log;

  // Once the table is whole again the problems clear.
  fixture_.ExecuteSql(kList, "DELETE FROM Instalasi;" + FullTable());
  Start(true);
  EXPECT_FALSE(site().reporter.Has("ShowProduction"));
  EXPECT_FALSE(site().reporter.Has("ShowBoreWellPage"));
}

// A site with fewer installations than the layout holds: the rows past each group's count are
// empty, without a button number, and are not looked for (nothing reported missing); the bore
// wells page within their own number.
TEST_F(ProductionPanelTest, FewerGroupsShowEmptyRowsNotErrors) {
  std::string sql =
      "BEGIN;INSERT INTO Instalasi VALUES ('IPA', 1, 'Hulu', 100, 50, 3000);"
      "INSERT INTO Instalasi VALUES ('IPA', 2, 'Hilir', 200, 60, 6000);";
  for (int i = 1; i <= 7; ++i) {
    sql += "INSERT INTO Instalasi VALUES ('SB', " + std::to_string(i) + ", 'Well " +
           std::to_string(i) + "', 10, 1, 300);";
  }
  MakeTable(sql + "COMMIT;");
  const ProductionGroups groups{true, 2, 0, 7};
  ProductionPanel panel;
  PanelRandom random(false);
  ShowProduction(site(), panel, random, groups);
  ShowBoreWellPage(site(), panel, random, panel.SBPage, groups);
  EXPECT_EQ(Row(panel, 1), (std::vector<std::string>{"Hilir", "200", "60.0", "200"}));
  for (int row : {2, 6, 7, 11}) {
    EXPECT_EQ(Row(panel, row), (std::vector<std::string>{"", "", "", ""})) << row;
  }
  EXPECT_EQ(panel.Command3[1], "2");
  EXPECT_EQ(panel.Command3[2], "");
  EXPECT_EQ(panel.WTB, (std::array<std::string, 6>{}));
  EXPECT_EQ(Row(panel, 20), (std::vector<std::string>{"", "300", "110.0", "300"}));
  EXPECT_EQ(Row(panel, 30), (std::vector<std::string>{"", "70", "7.00", "70.0"}));
  EXPECT_EQ(fixture_.log().Text().find("ERROR"), std::string::npos) << fixture_.log().Text();

  // Seven wells: the second page starts at the third (3 to 7); nothing past the seventh.
  SBNext_Click(site(), panel, random, groups);
  EXPECT_EQ(panel.SBPage, 3);
  EXPECT_EQ(panel.SBB, (std::array<std::string, 6>{"", "3", "4", "5", "6", "7"}));
  SBNext_Click(site(), panel, random, groups);
  EXPECT_EQ(panel.SBPage, 3);
  const ProductionGroups three{true, 2, 0, 3};
  SBPrev_Click(site(), panel, random, three);
  ShowBoreWellPage(site(), panel, random, 1, three);
  EXPECT_EQ(panel.SBB, (std::array<std::string, 6>{"", "1", "2", "3", "", ""}));
  EXPECT_EQ(Row(panel, 35), (std::vector<std::string>{"", "", "", ""}));
  EXPECT_EQ(fixture_.log().Text().find("ERROR"), std::string::npos) << fixture_.log().Text();
}

TEST_F(ProductionPanelTest, MissingListOrTableAbandonsAndLeavesThePanel) {
  ProductionPanel panel;
  panel.Text4[0].text = "kept";
  PanelRandom random;
  try {
    ShowProduction(site(), panel, random);
    FAIL() << "no error without PRDLIST.mdb";
  } catch (const HubError& error) {
    EXPECT_EQ(error.task(), "ShowProduction");
    EXPECT_EQ(error.file(), kList);
  }
  EXPECT_EQ(panel.Text4[0].text, "kept");

  fixture_.MakeList(kList, {"Booster"});
  EXPECT_THROW(ShowProduction(site(), panel, random), HubError);
  try {
    SBNext_Click(site(), panel, random);
    FAIL() << "no error without table Instalasi";
  } catch (const HubError& error) {
    EXPECT_EQ(error.task(), "ShowBoreWellPage");
  }
  EXPECT_EQ(panel.SBPage, 6);
  EXPECT_EQ(panel.Text4[0].text, "kept");
}

}  // namespace
}  // namespace grd
