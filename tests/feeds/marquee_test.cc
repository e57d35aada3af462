/*
 * Checks the scrolling status line built from the plant states. PlantText joins entries 0, 1, 2
 * and 5 with their labels, and MakeRunText puts RunWidth (360) blanks before that text. Each
 * RunTx_Timer shows a 360-character window from RunPos and then moves it three characters on. Once
 * the position passes the line's length, the step rebuilds the line from the states passed to that
 * step, so a change shows only on the next pass.
 */
#include "feeds/marquee.h"

#include <gtest/gtest.h>

#include <string>

namespace grd {
namespace {

using States = PlantStates;

// Entries 3 and 4 stay empty and never appear in the text.
const States kAllOnTime{"Ontime", "Ontime", "Ontime", "", "", "Ontime"};
const std::string kOnTimeText =
    "Update Data IPA Wedomba : Ontime, IPA Kemalat = Ontime, IPA Parangwesi : Ontime, "
    "IPA Bandar Pulogo = Ontime ";

TEST(MarqueeTest, PlantTextTakesEntries0125WithTheirSeparators) {
  EXPECT_EQ(Marquee::PlantText(kAllOnTime), kOnTimeText);
  EXPECT_EQ(kOnTimeText.size(), 108u);
  const States states{"s0", "s1", "s2", "s3", "s4", "s5"};
  EXPECT_EQ(Marquee::PlantText(states),
            "Update Data IPA Wedomba : s0, IPA Kemalat = s1, IPA Parangwesi : s2, "
            "IPA Bandar Pulogo = s5 ");
}

TEST(MarqueeTest, StartsStillUntilTheFirstBuild) {
  Marquee marquee;
  EXPECT_FALSE(marquee.enabled());
  EXPECT_EQ(marquee.Shown(), "Update Ontime");
  marquee.MakeRunText(kAllOnTime);
  marquee.Enable();
  EXPECT_TRUE(marquee.enabled());
  EXPECT_EQ(marquee.Shown(), "Update Ontime");  // nothing shown until the first step
  EXPECT_EQ(marquee.RunLine(), std::string(360, ' ') + kOnTimeText);
  // 360 blanks plus the 108 characters of the text.
  EXPECT_EQ(marquee.RunLen(), 468);
  EXPECT_EQ(marquee.RunPos(), 1);
  EXPECT_EQ(marquee.RunWidth(), 360);
}

TEST(MarqueeTest, OnePassScrollsThroughTheLineThenRebuilds) {
  Marquee marquee;
  marquee.MakeRunText(kAllOnTime);
  const std::string line = marquee.RunLine();

  marquee.RunTx_Timer(kAllOnTime);
  EXPECT_EQ(marquee.Shown(), std::string(360, ' '));
  // The first step shows characters 0 to 359, all blanks, and moves the position from 1 to 4.
  EXPECT_EQ(marquee.RunPos(), 4);
  marquee.RunTx_Timer(kAllOnTime);
  EXPECT_EQ(marquee.Shown(), line.substr(3, 360));
  EXPECT_EQ(marquee.Shown().size(), 360u);

  // A late plant during the pass does not change the line being shown.
  States late = kAllOnTime;
  late[1] = "07/12/2020 10:17:30 (late)";
  for (int step = 3; step <= 155; ++step) marquee.RunTx_Timer(late);
  EXPECT_EQ(marquee.RunLine(), line);
  // After step 155 the position is 1 + 3 × 155 = 466 and the window starts at 462, which leaves
  // only the last six characters.
  EXPECT_EQ(marquee.RunPos(), 466);
  EXPECT_EQ(marquee.Shown(), line.substr(462));  // the tail, nothing after it

  // Step 156 shows the last three characters; passing the end rebuilds from the states now.
  marquee.RunTx_Timer(late);
  EXPECT_EQ(marquee.Shown(), "me ");
  EXPECT_EQ(marquee.RunPos(), 1);
  EXPECT_EQ(marquee.RunLine(), std::string(360, ' ') + Marquee::PlantText(late));
  // The 6 characters of one "Ontime" give way to the 26 of the late time text.
  EXPECT_EQ(marquee.RunLen(), 468 - 6 + 26);

  marquee.RunTx_Timer(kAllOnTime);
  EXPECT_EQ(marquee.Shown(), std::string(360, ' '));
  EXPECT_EQ(marquee.RunPos(), 4);
}

}  // namespace
}  // namespace grd
