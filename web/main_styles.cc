/*
 * Writes varstyle.css, placing each box of the main page over the map. The Logger table is opened
 * first, then the stylesheet writer, which gets the preamble. Loggers, boosters and plants follow
 * in that order, each record giving one rule per box of its table. Rule indexes count only the
 * records that get rules, so they match the page's indexes. Position problems are gathered over
 * the whole run and reported once at the end. They are cleared only after a complete run, and are
 * still reported when a run fails partway.
 */
#include "web/main_styles.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/atomic_writer.h"
#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "stations/list_database.h"
#include "web/mark_class.h"

namespace grd {
namespace {

constexpr char kTask[] = "WriteMainStyles";
constexpr char kReportKey[] = "WriteMainStyles positions";
// Only the first five bad positions are named in the report; the rest are only counted.
constexpr size_t kListedProblems = 5;

// One box of a record: its selector prefix and its offsets from the record's position.
struct Box {
  const char* prefix;
  int top;
  int left;
};

// Offsets are added to the record's position: logger 3 at PosX 200, PosY 100 gets .C3 at top 110,
// left 235.
constexpr Box kLoggerBoxes[] = {{".A", 0, 0}, {".T", 0, 35}, {".C", 10, 35}};
constexpr Box kBoosterBoxes[] = {
    {".BP-M", 0, 0}, {".BP-N", 0, 35}, {".BP-VP", 10, 35}, {".BP-VL", 20, 35}};
constexpr Box kPlantBoxes[] = {
    {".IPA-M", 0, 0}, {".IPA-N", 0, 35}, {".IPA-VP", 10, 35}, {".IPA-VL", 20, 35}};

// The tables of the page, in its order.
struct Table {
  const char* list;
  const char* query;
  // This flag decides whether a record's PosX is checked with IsOnMap before its rules are
  // written.
  bool allPlaced;  // loggers are all on the map; boosters and plants only with PosX >= 1
  std::span<const Box> boxes;
};

// Positions that are not numbers, gathered over one stylesheet and reported together.
class PositionProblems {
 public:
  // A null position is not reported: it is written empty without comment. Record numbers start at
  // 1 and count every record of the table.
  void Check(const char* list, int record, const char* field, const FieldValue& value) {
    if (IsNull(value) || FieldNumber(value)) return;
    ++count_;
    if (listed_.size() < kListedProblems) {
      listed_.push_back(std::string(list) + " record " + std::to_string(record) + " " + field +
                        " " + FieldValueForMessage(value));
    }
  }

  // A failed run passes complete = false. It reports what it found but never clears an earlier
  // report, because it did not see every table.
  void Send(Reporter& reporter, bool complete) const {
    if (count_ == 0) {
      if (complete) reporter.Clear(kReportKey);
      return;
    }
    std::string message =
        std::string(kTask) + ": map positions that are not numbers, written empty: ";
    for (size_t i = 0; i < listed_.size(); ++i) message += (i > 0 ? "; " : "") + listed_[i];
    // With eight problems, the message lists five and ends with " (and 3 more)".
    if (count_ > listed_.size()) {
      message += " (and " + std::to_string(count_ - listed_.size()) + " more)";
    }
    reporter.Problem(kReportKey, message);
  }

 private:
  size_t count_ = 0;
  std::vector<std::string> listed_;
};

void WriteRule(AtomicTextWriter& file, const Box& box, int index, const FieldValue& x,
               const FieldValue& y) {
  // Thousands of rules a minute: each line is put together in one reused buffer.
  thread_local std::string line;
  line.assign(box.prefix);
  line += std::to_string(index);
  line += " {";
  file.WriteLine(line);
  line.assign("top: ");
  line += PositionText(y, box.top);
  line += "px;";
  file.WriteLine(line);
  line.assign("left: ");
  line += PositionText(x, box.left);
  line += "px;";
  file.WriteLine(line);
  file.WriteLine("}");
}

void WriteTableRules(AtomicTextWriter& file, Recordset& records, const Table& table,
                     PositionProblems& problems) {
  int index = 0;
  int record = 1;
  // record advances for skipped records too, so a report names the table position; index advances
  // only for records given rules.
  for (; !records.eof(); records.MoveNext(), ++record) {
    const FieldValue x = records.Get("PosX");
    const FieldValue y = records.Get("PosY");
    // PosX is checked before the map test, so an off-map record with a text PosX is still
    // reported. PosY is checked only for placed records.
    problems.Check(table.list, record, "PosX", x);
    if (!table.allPlaced && !IsOnMap(x)) continue;
    problems.Check(table.list, record, "PosY", y);
    for (const Box& box : table.boxes) WriteRule(file, box, index, x, y);
    ++index;
  }
  records.Close();
}

Recordset OpenFirst(const SiteContext& site, const Table& table) {
  Database database = OpenWorkingList(site, table.list);
  static constexpr std::string_view kFields[] = {"PosX", "PosY"};
  // Only PosX and PosY are asked for; a table missing either one makes the open fail.
  Recordset records = database.OpenRecordset(table.query, kFields);
  if (!records.eof()) records.MoveFirst();  // an empty table gives no boxes
  return records;
}

}  // namespace

bool IsOnMap(const FieldValue& posX) {
  const std::optional<double> x = FieldNumber(posX);
  return x && *x >= 1;
}

std::string PositionText(const FieldValue& value, int offset) {
  const std::optional<double> number = FieldNumber(value);
  if (!number) return {};
  // An integer value stays integer arithmetic, so 100 with offset 35 gives "135" with no decimal
  // formatting.
  if (const auto* whole = std::get_if<int64_t>(&value)) return std::to_string(*whole + offset);
  return DecimalText(*number + offset);
}

void WriteMainStyles(const SiteContext& site) {
  const Table tables[] = {
      {"LOGERLST.mdb", "SELECT * FROM Logger", true, kLoggerBoxes},
      {"BPLIST.mdb", "SELECT * FROM Booster", false, kBoosterBoxes},
      {"IPALIST.mdb", "SELECT * FROM IPA", false, kPlantBoxes},
  };
  PositionProblems problems;
  try {
    Recordset loggers = OpenFirst(site, tables[0]);
    AtomicTextWriter file(site.DataFolder() + "\\varstyle.css", site.paths(), site.codePage);
    for (const char* line : {"<!DOCTYPE html>", "<html>", "<head>", "<style>", "dummy {", "}"}) {
      file.WriteLine(line);
    }
    WriteTableRules(file, loggers, tables[0], problems);
    for (size_t t = 1; t < std::size(tables); ++t) {
      Recordset records = OpenFirst(site, tables[t]);
      WriteTableRules(file, records, tables[t], problems);
    }
    file.WriteLine("</style>");
    file.Commit();
  } catch (const HubError& error) {
    // The problems found before the failure are still sent.
    problems.Send(site.reporter, false);
    throw error.WithTask(kTask);
  }
  problems.Send(site.reporter, true);
}

}  // namespace grd
