// The production panels: capacity and production figures of the treatment plants, the mini
// plants and the bore wells (five at a time), with their totals, filled from table Instalasi of
// "PRDLIST.mdb" in the application folder. A plain model: the window renders it, the tick
// rewrites the live current-production cells.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/site_context.h"

namespace grd {

// Cells by control index: rows 0..6 plants, 7..11 mini plants, 31..35 the bore-well page, 20, 21,
// 30 the totals of the three kinds and 25 the grand total. Other indexes stay unused.
inline constexpr size_t kPanelCells = 36;
inline constexpr uint32_t kPanelWhite = 0xFFFFFF;

struct PanelCell {
  std::string text;
  uint32_t background = kPanelWhite;  // #RRGGBB
};

struct ProductionPanel {
  std::array<PanelCell, kPanelCells> Text3;  // production per day (m3)
  std::array<PanelCell, kPanelCells> Text4;  // current capacity (l/s)
  std::array<PanelCell, kPanelCells> Text5;  // location name
  std::array<PanelCell, kPanelCells> Text6;  // maximum capacity (l/s)

  // Row button captions by control index: Command3(0..6), WTB(1..5), SBB(1..5); WTB(0) and
  // SBB(0) are unused.
  std::array<std::string, 7> Command3;
  std::array<std::string, 6> WTB;
  std::array<std::string, 6> SBB;

  // IDXINS of the first bore well shown: 1 at start-up, changed only by the paging buttons.
  int16_t SBPage = 1;
};

// Which installations the panels show, within their fixed layout: rows of a kind past its count
// stay empty and are not looked for; a site without a production list shows no figures at all.
struct ProductionGroups {
  static constexpr int kMaxPlants = 7;
  static constexpr int kMaxMiniPlants = 5;
  static constexpr int kMaxBoreWells = 9999;
  bool enabled = true;  // false: no production list; "PRDLIST.mdb" is not opened
  int plants = 7;       // "IPA" 1..plants in rows 0..6
  int miniPlants = 5;   // "WT" 1..miniPlants in rows 7..11
  int boreWells = 52;   // "SB" 1..boreWells, five a page in rows 31..35

  bool operator==(const ProductionGroups&) const = default;
};

// The pseudo-random fractions added to current production figures. Every instance draws the
// same sequence (a fixed seed and a generator of our own, so no library version changes it);
// with jitter off every draw is 0 and the panels show the stored figures exactly.
class PanelRandom {
 public:
  explicit PanelRandom(bool jitter = true) : jitter_(jitter) {}

  // The next fraction, 0 <= value < 1.
  double Next();

  bool jitter() const { return jitter_; }
  void SetJitter(bool jitter) { jitter_ = jitter; }

 private:
  uint64_t state_ = 0x5D1E'2A4B'9C37'F081;
  bool jitter_;
};

// Fills all four panels once: plant and mini-plant rows, the totals of the three kinds (the bore
// wells summed over all 52) and the grand total. The bore-well rows are left to
// ShowBoreWellPage.
//
// An installation missing from Instalasi shows an empty row (its button keeps its number) and
// counts 0 in the sums; a null or non-numeric figure shows an empty cell and counts 0. The
// random draws are taken whatever the data, so the other figures stay as they were. Such
// problems are reported once per call through site.reporter under "ShowProduction" and cleared
// when a later call finds none. HubError (task "ShowProduction") when "PRDLIST.mdb", its table
// Instalasi or one of the table's fields is missing; the panel is then left untouched.
// Only the groups' installations are looked for; the rows past a group's count stay empty, without
// a button number (their draws are still taken, so the rows before keep their figures).
void ShowProduction(const SiteContext& site, ProductionPanel& panel, PanelRandom& random,
                    const ProductionGroups& groups = {});

// Fills rows 31..35 with the bore wells first .. first + 4; SBB captions show their numbers.
// Missing wells and null figures as for ShowProduction, reported under "ShowBoreWellPage".
// Totals are not touched. HubError (task "ShowBoreWellPage") as for ShowProduction.
// Wells past groups.boreWells show empty rows without a button number.
void ShowBoreWellPage(const SiteContext& site, ProductionPanel& panel, PanelRandom& random,
                      int16_t first, const ProductionGroups& groups = {});

// The paging buttons: SBPage moves five wells on or back, held within 1..48 (for 52 wells; the last
// page starts at the fifth well from the end), and the page is shown again. SBPage changes even
// when showing the page fails.
void SBNext_Click(const SiteContext& site, ProductionPanel& panel, PanelRandom& random,
                  const ProductionGroups& groups = {});
void SBPrev_Click(const SiteContext& site, ProductionPanel& panel, PanelRandom& random,
                  const ProductionGroups& groups = {});

}  // namespace grd
