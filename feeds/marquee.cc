#include "feeds/marquee.h"

namespace grd {

std::string Marquee::PlantText(const std::array<std::string, 6>& plantState) {
  // " : " after Wedomba and Parangwesi, " = " after the others: the line operators know.
  return "Update Data IPA Wedomba : " + plantState[0] + ", IPA Kemalat = " + plantState[1] +
         ", IPA Parangwesi : " + plantState[2] + ", IPA Bandar Pulogo = " + plantState[5] + " ";
}

void Marquee::MakeRunText(const std::array<std::string, 6>& plantState) {
  runWidth_ = kWidth;
  runPos_ = 1;
  runLine_ = std::string(kWidth, ' ') + PlantText(plantState);
  runLen_ = static_cast<int>(runLine_.size());
}

void Marquee::RunTx_Timer(const std::array<std::string, 6>& plantState) {
  const size_t from = static_cast<size_t>(runPos_ - 1);
  shown_ = from < runLine_.size() ? runLine_.substr(from, runWidth_) : std::string();
  runPos_ += kStep;
  if (runPos_ > runLen_) MakeRunText(plantState);
}

}  // namespace grd
