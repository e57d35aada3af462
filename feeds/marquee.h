// The running status line along the bottom of the window: the freshness of the plant feeds,
// scrolling right to left three characters a step. A model: the window shows Shown(). Positions
// count bytes; the state texts are ASCII.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "feeds/plant_status.h"

namespace grd {

class Marquee {
 public:
  static constexpr int kWidth = 360;  // characters handed to the strip at each step
  static constexpr int kStep = 3;     // characters moved per step
  static constexpr char kDesignText[] = "Update Ontime";  // shown before the first step

  // The plant text of the running line: "Update Data ", each feed's label and state joined by
  // ", ", and a blank (by default PlantState entries 0, 1, 2 and 5); empty without feeds.
  static std::string PlantText(const PlantStates& plantState,
                               const std::vector<FedPlant>& feeds = DefaultFedPlants());

  // The feeds the running line tells of; the example utility's four unless set.
  void SetFeeds(std::vector<FedPlant> feeds) { feeds_ = std::move(feeds); }

  // Builds the running line (kWidth blanks, then the plant text) and starts again at position 1.
  void MakeRunText(const PlantStates& plantState);

  // One step of the marquee timer: shows up to RunWidth characters from RunPos and moves on;
  // once the position has passed the end, rebuilds the line from `plantState`, so a state that
  // changes within a pass shows from the next pass on. The owner steps only while enabled().
  void RunTx_Timer(const PlantStates& plantState);

  const std::string& RunLine() const { return runLine_; }
  int RunLen() const { return runLen_; }
  int RunPos() const { return runPos_; }
  int RunWidth() const { return runWidth_; }
  // The text handed to the strip at the last step.
  const std::string& Shown() const { return shown_; }

  // The marquee timer: off until the tick first builds the line, then never off again.
  bool enabled() const { return enabled_; }
  void Enable() { enabled_ = true; }

 private:
  std::vector<FedPlant> feeds_ = DefaultFedPlants();
  std::string runLine_;
  int runLen_ = 0;
  int runPos_ = 1;
  int runWidth_ = kWidth;
  std::string shown_ = kDesignText;
  bool enabled_ = false;
};

}  // namespace grd
