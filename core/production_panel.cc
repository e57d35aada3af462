/*
 * Fills the production panel's cells from table Instalasi. Each call reads the whole table once
 * into an InstallationList, then ReadFigures looks up each installation by kind and number and
 * gathers its figures. ShowRow formats them into one row, Sums adds them up for the totals rows,
 * and Problems collects every missing record or bad figure for a single report at the end.
 * PanelRandom adds a fraction to each current-production cell and sum, and its draws come in a
 * fixed order. Changing the order or the number of Next calls changes every figure shown after
 * that point.
 */
#include "core/production_panel.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "stations/list_database.h"

namespace grd {
namespace {

constexpr char kShowProduction[] = "ShowProduction";
constexpr char kShowBoreWellPage[] = "ShowBoreWellPage";
constexpr size_t kProblemsListed = 8;  // a message names this many, then counts the rest

// One record of Instalasi as the panels use it.
struct Installation {
  std::string kind;               // JENIS, compared as it stands
  std::optional<int64_t> number;  // IDXINS when it is a whole number
  FieldValue name;                // INSTALASI
  FieldValue capacity;            // PRDMAX
  FieldValue current;             // PRDNOW
  FieldValue volume;              // PRDM3D
};

// A figure as a number: integers, finite reals and texts that read wholly as a number.
std::optional<double> NumberOf(const FieldValue& value) {
  std::optional<double> number;
  // Each get_if tests a different alternative, so at most one of these sets the number; a null or
  // other value leaves it empty.
  if (const auto* whole = std::get_if<int64_t>(&value)) number = static_cast<double>(*whole);
  if (const auto* real = std::get_if<double>(&value)) number = *real;
  if (const auto* text = std::get_if<std::string>(&value)) number = ParseNumberText(*text);
  if (number && !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<int64_t> WholeNumberOf(const FieldValue& value) {
  const std::optional<double> number = NumberOf(value);
  // Beyond 2^53 a double holds no fraction, and far beyond any installation number.
  if (!number || std::fabs(*number) > 0x1.0p53 || *number != std::trunc(*number)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(*number);
}

// The whole table in table order, read in one walk: every installation is then searched for
// from the first record again, in memory.
class InstallationList {
 public:
  static InstallationList Read(const SiteContext& site, const char* task) {
    InstallationList list;
    list.file_ = site.appFolder + "\\PRDLIST.mdb";
    // The records are copied into a local list before anything reaches the panel, so a HubError
    // leaves the panel as it was. The error is thrown again tagged with the caller's task name.
    try {
      Database database = OpenDatabase(site, list.file_);
      Recordset records = database.OpenRecordset("SELECT * FROM Instalasi");
      for (; !records.eof(); records.MoveNext()) {
        const FieldValue kind = records.Get("JENIS");
        // JENIS is kept as text even when the field holds another type, because Find compares it
        // with "IPA", "WT" or "SB" exactly.
        list.rows_.push_back({std::holds_alternative<std::string>(kind)
                                  ? std::get<std::string>(kind)
                                  : FieldValueToText(kind),
                              WholeNumberOf(records.Get("IDXINS")), records.Get("INSTALASI"),
                              records.Get("PRDMAX"), records.Get("PRDNOW"), records.Get("PRDM3D")});
      }
      records.Close();
      database.Close();
    } catch (const HubError& error) {
      throw error.WithTask(task);
    }
    return list;
  }

  // The first record of a kind and number, or null when there is none.
  const Installation* Find(std::string_view kind, int number) const {
    for (const Installation& row : rows_) {
      // A row whose IDXINS was not a whole number holds an empty optional, which never equals a
      // number. When a kind and number appear more than once, the first record in table order
      // wins.
      if (row.kind == kind && row.number == number) return &row;
    }
    return nullptr;
  }

  const std::string& file() const { return file_; }

 private:
  std::string file_;
  std::vector<Installation> rows_;
};

// What one call found wrong in the table, reported once through the reporter.
class Problems {
 public:
  void Add(std::string problem) { items_.push_back(std::move(problem)); }

  void Report(const SiteContext& site, const std::string& key, const std::string& file) const {
    // An empty list clears the key, so a problem reported by an earlier call disappears once the
    // table is fixed.
    if (items_.empty()) {
      site.reporter.Clear(key);
      return;
    }
    std::string message = "Instalasi of " + file + ": ";
    for (size_t i = 0; i < items_.size() && i < kProblemsListed; ++i) {
      if (i > 0) message += "; ";
      message += items_[i];
    }
    // For example, 11 problems name the first 8 and end with "; and 3 more".
    if (items_.size() > kProblemsListed) {
      message += "; and " + std::to_string(items_.size() - kProblemsListed) + " more";
    }
    site.reporter.Problem(key, message + " (shown empty, counted as 0)");
  }

 private:
  std::vector<std::string> items_;
};

// The figures of one installation; empty optionals where the row or the value is missing.
struct Figures {
  std::string name;
  std::optional<double> capacity;
  std::optional<double> current;
  std::optional<double> daily;  // PRDM3D / 30
};

Figures ReadFigures(const InstallationList& list, const char* kind, int number, bool withName,
                    Problems& problems) {
  const std::string label = std::string(kind) + " " + std::to_string(number);
  Figures figures;
  const Installation* row = list.Find(kind, number);
  // A missing record gives empty figures and an empty name, which ShowRow shows as blank cells and
  // Sums counts as 0.
  if (row == nullptr) {
    problems.Add("no record for " + label);
    return figures;
  }
  const auto figure = [&](const FieldValue& value, const char* field) {
    std::optional<double> number = NumberOf(value);
    if (!number) problems.Add(std::string(field) + " of " + label + " is not a number");
    return number;
  };
  if (withName) {
    if (IsNull(row->name)) problems.Add("INSTALASI of " + label + " is null");
    figures.name = FieldValueToText(row->name);
  }
  figures.capacity = figure(row->capacity, "PRDMAX");
  figures.current = figure(row->current, "PRDNOW");
  // The stored volume is divided by 30 for the daily cell, so a PRDM3D of 900 shows as 30.
  if (std::optional<double> volume = figure(row->volume, "PRDM3D")) figures.daily = *volume / 30;
  return figures;
}

std::string Format(std::optional<double> value, std::string_view pattern) {
  return value ? FormatNumber(*value, pattern) : std::string();
}

// The number formats of one panel's rows and of its totals row.
struct PanelFormats {
  const char* capacity;
  const char* current;
  const char* daily;
};

void ShowRow(ProductionPanel& panel, size_t index, const Figures& figures,
             const PanelFormats& formats, double drawn) {
  panel.Text5[index].text = figures.name;
  panel.Text6[index].text = Format(figures.capacity, formats.capacity);
  panel.Text4[index].text = Format(
      figures.current ? std::optional(*figures.current + drawn) : std::nullopt, formats.current);
  panel.Text3[index].text = Format(figures.daily, formats.daily);
}

struct Sums {
  double capacity = 0;
  double current = 0;
  double daily = 0;

  void Add(const Figures& figures, double drawn) {
    capacity += figures.capacity.value_or(0);
    // A missing current figure adds neither its value nor its draw to the sum.
    if (figures.current) current += *figures.current + drawn;
    daily += figures.daily.value_or(0);
  }
};

void ShowTotals(ProductionPanel& panel, size_t index, const Sums& sums,
                const PanelFormats& formats) {
  panel.Text6[index].text = FormatNumber(sums.capacity, formats.capacity);
  panel.Text4[index].text = FormatNumber(sums.current, formats.current);
  panel.Text3[index].text = FormatNumber(sums.daily, formats.daily);
}

}  // namespace

double PanelRandom::Next() {
  // SplitMix64: the top 53 bits of each output make a fraction in [0, 1).
  state_ += 0x9E37'79B9'7F4A'7C15;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9;
  z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EB;
  z ^= z >> 31;
  // The state advances even with jitter off, so turning jitter back on continues the same
  // sequence. Shifting right by 11 keeps 53 bits, and scaling by 2^-53 gives a value below 1.
  return jitter_ ? static_cast<double>(z >> 11) * 0x1.0p-53 : 0.0;
}

void ShowProduction(const SiteContext& site, ProductionPanel& panel, PanelRandom& random,
                    const ProductionGroups& groups) {
  const InstallationList list = InstallationList::Read(site, kShowProduction);
  Problems problems;

  // Each row draws once for its cell and once more for the sum, in that order.
  Sums plants;
  constexpr PanelFormats kPlantFormats{"#", "#.0", "#"};
  // All seven rows draw twice, even rows past groups.plants. This way the draws for the mini
  // plants and wells do not depend on the plant count.
  for (int i = 1; i <= 7; ++i) {
    const double cellDraw = random.Next();
    const double sumDraw = random.Next();
    const Figures figures =
        i <= groups.plants ? ReadFigures(list, "IPA", i, true, problems) : Figures{};
    panel.Command3[i - 1] = i <= groups.plants ? std::to_string(i) : std::string();
    ShowRow(panel, i - 1, figures, kPlantFormats, cellDraw);
    plants.Add(figures, sumDraw);
  }
  ShowTotals(panel, 20, plants, kPlantFormats);

  Sums miniPlants;
  constexpr PanelFormats kMiniFormats{"#", "#.00", "#.0"};
  for (int i = 1; i <= 5; ++i) {
    const double cellDraw = random.Next();
    const double sumDraw = random.Next();
    const Figures figures =
        i <= groups.miniPlants ? ReadFigures(list, "WT", i, true, problems) : Figures{};
    // WTB is indexed from 1, while the mini-plant cells sit at rows 7..11, hence i + 6.
    panel.WTB[i] = i <= groups.miniPlants ? std::to_string(i) : std::string();
    ShowRow(panel, i + 6, figures, kMiniFormats, cellDraw);
    // The mini plants and the wells add only half their draw to the sum, while their cells (mini
    // plants only) take the full draw.
    miniPlants.Add(figures, sumDraw * 0.5);
  }
  ShowTotals(panel, 21, miniPlants, kMiniFormats);

  Sums wells;
  // Wells take only a sum draw, one per well up to groups.boreWells. Their rows are filled by
  // ShowBoreWellPage, which takes draws of its own.
  for (int i = 1; i <= groups.boreWells; ++i) {
    const double sumDraw = random.Next();
    wells.Add(ReadFigures(list, "SB", i, false, problems), sumDraw * 0.5);
  }
  ShowTotals(panel, 30, wells, kMiniFormats);

  const Sums all{plants.capacity + miniPlants.capacity + wells.capacity,
                 plants.current + miniPlants.current + wells.current,
                 plants.daily + miniPlants.daily + wells.daily};
  // The grand total uses the plant formats, so its current sum is shown with one decimal.
  ShowTotals(panel, 25, all, kPlantFormats);

  problems.Report(site, kShowProduction, list.file());
}

void ShowBoreWellPage(const SiteContext& site, ProductionPanel& panel, PanelRandom& random,
                      int16_t first, const ProductionGroups& groups) {
  const InstallationList list = InstallationList::Read(site, kShowBoreWellPage);
  Problems problems;
  constexpr PanelFormats kWellFormats{"0", "0.00", "0.0"};
  for (int i = 1; i <= 5; ++i) {
    const int number = first + i - 1;
    const double cellDraw = random.Next();
    // The draw is taken before this test, so every page click consumes five draws whatever the
    // well count.
    if (number > groups.boreWells) {
      panel.SBB[i].clear();
      ShowRow(panel, i + 30, Figures{}, kWellFormats, cellDraw);
      continue;
    }
    panel.SBB[i] = std::to_string(number);
    ShowRow(panel, i + 30, ReadFigures(list, "SB", number, true, problems), kWellFormats, cellDraw);
  }
  problems.Report(site, kShowBoreWellPage, list.file());
}

void SBNext_Click(const SiteContext& site, ProductionPanel& panel, PanelRandom& random,
                  const ProductionGroups& groups) {
  // With 52 wells: past 50, back to 48 (wells 48 to 52).
  int page = panel.SBPage + 5;
  // With 52 wells, page 41 moves to 46 (wells 46..50), and 46 moves to 51, which is past 50, so it
  // falls back to 48 (wells 48..52). With 3 wells, any move gives max(1, -1) = 1.
  if (page > groups.boreWells - 2) page = std::max(1, groups.boreWells - 4);
  panel.SBPage = static_cast<int16_t>(page);
  ShowBoreWellPage(site, panel, random, panel.SBPage, groups);
}

void SBPrev_Click(const SiteContext& site, ProductionPanel& panel, PanelRandom& random,
                  const ProductionGroups& groups) {
  int page = panel.SBPage - 5;
  // For example, page 3 would become -2 and is held at 1.
  if (page < 1) page = 1;
  panel.SBPage = static_cast<int16_t>(page);
  ShowBoreWellPage(site, panel, random, panel.SBPage, groups);
}

}  // namespace grd
