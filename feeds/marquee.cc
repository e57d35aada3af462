/*
 * Builds and steps the scrolling status line: PlantText joins each feed's label and row state,
 * MakeRunText puts kWidth blanks before that text and resets the position to 1, and each timer
 * step cuts a window from the line, moves kStep characters on, and rebuilds once past the end.
 */
#include "feeds/marquee.h"

namespace grd {

std::string Marquee::PlantText(const PlantStates& plantState, const std::vector<FedPlant>& feeds) {
  // By default " : " after Wedomba and Parangwesi, " = " after the others: the line operators
  // know.
  if (feeds.empty()) return {};
  std::string text = "Update Data ";
  for (size_t i = 0; i < feeds.size(); ++i) {
    const int row = feeds[i].index;
    // A feed whose row lies outside 0..kPlantRows-1 shows its label alone.
    text += (i > 0 ? ", " : "") + feeds[i].marquee +
            (row >= 0 && row < kPlantRows ? plantState[row] : std::string());
  }
  return text + " ";
}

void Marquee::MakeRunText(const PlantStates& plantState) {
  runWidth_ = kWidth;
  runPos_ = 1;
  runLine_ = std::string(kWidth, ' ') + PlantText(plantState, feeds_);
  runLen_ = static_cast<int>(runLine_.size());
}

void Marquee::RunTx_Timer(const PlantStates& plantState) {
  // Positions count from 1. With a 400-byte line, steps show from 1, 4, …, 400; the next position,
  // 403, is past the end, so the line is rebuilt.
  const size_t from = static_cast<size_t>(runPos_ - 1);
  shown_ = from < runLine_.size() ? runLine_.substr(from, runWidth_) : std::string();
  runPos_ += kStep;
  if (runPos_ > runLen_) MakeRunText(plantState);
}

}  // namespace grd
