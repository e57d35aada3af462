#include "web/alb_styles.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_writer.h"
#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "stations/database.h"
#include "stations/list_database.h"
#include "web/main_styles.h"
#include "web/mark_class.h"

namespace grd {
namespace {

constexpr char kTask[] = "WriteAlbStyles";
constexpr char kBlanks[] = " \t\r\n";
// A message names this many records at most; a list gone wrong as a whole stays readable.
constexpr size_t kNamedProblems = 5;

// Null, or a text of blanks only: the field holds nothing, which is no problem to report.
bool IsEmptyValue(const FieldValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  return IsNull(value) ||
         (text != nullptr && text->find_first_not_of(kBlanks) == std::string::npos);
}

// A position value as the mark rule writes it: the number as the field holds it (a text without
// the blanks around it, so no line break reaches the file); empty when it is not a number.
std::string PositionText(const FieldValue& value, const std::optional<double>& number) {
  if (!number) return {};
  if (const auto* text = std::get_if<std::string>(&value)) {
    const size_t first = text->find_first_not_of(kBlanks);
    return text->substr(first, text->find_last_not_of(kBlanks) - first + 1);
  }
  return FieldValueToText(value);
}

// A position plus an offset in plain decimal form; empty when the position is not a number.
std::string Offset(const std::optional<double>& position, double offset) {
  return position ? DecimalText(*position + offset) : std::string();
}

// The position values of one walk that are there but are not numbers.
class PositionProblems {
 public:
  void Note(const Recordset& records, int record, std::string_view field, const FieldValue& value,
            std::string_view effect) {
    problems_.push_back("record " + std::to_string(record) + " (File " +
                        FieldValueForMessage(records.Get("File")) + "): " + std::string(field) +
                        " " + FieldValueForMessage(value) + " is not a number, " +
                        std::string(effect));
  }

  // Once until the problems change; "works again" once when a walk finds none.
  void Send(const SiteContext& site) const {
    const std::string key = std::string(kTask) + " positions";
    if (problems_.empty()) {
      site.reporter.Clear(key);
      return;
    }
    std::string message = std::string(kTask) + ": " + site.workDir + "\\" + kAlbList + ": ";
    for (size_t i = 0; i < problems_.size() && i < kNamedProblems; ++i) {
      if (i > 0) message += "; ";
      message += problems_[i];
    }
    if (problems_.size() > kNamedProblems) {
      message += "; and " + std::to_string(problems_.size() - kNamedProblems) + " more";
    }
    site.reporter.Problem(key, message);
  }

 private:
  std::vector<std::string> problems_;
};

}  // namespace

void WriteAlbStyles(const SiteContext& site) {
  try {
    AtomicTextWriter out(site.DataFolder() + "\\LBVStyle.css", site.paths(), site.codePage);
    // A browser drops the preamble with "dummy {" as one bad rule; the rules after it apply.
    for (const char* line : {"<!DOCTYPE html>", "<html>", "<head>", "<style>", "dummy {", "}"}) {
      out.WriteLine(line);
    }
    const auto rule = [&out](const std::string& selector, const std::string& top,
                             const std::string& left) {
      out.WriteLine(selector + " {");
      out.WriteLine("top: " + top + "px;");
      out.WriteLine("left: " + left + "px;");
      out.WriteLine("}");
    };

    Database database = OpenWorkingList(site, kAlbList);
    static constexpr std::string_view kFields[] = {"PosX", "PosY", "File"};
    Recordset records = database.OpenRecordset("SELECT * FROM Booster", kFields);
    if (!records.eof()) records.MoveFirst();  // an empty table gives no boxes
    PositionProblems problems;
    int index = 0;
    for (int record = 1; !records.eof(); ++record, records.MoveNext()) {
      const FieldValue posX = records.Get("PosX");
      if (!IsOnMap(posX)) {
        if (!FieldNumber(posX) && !IsEmptyValue(posX)) {
          problems.Note(records, record, "PosX", posX, "left off the map");
        }
        continue;
      }
      const FieldValue posY = records.Get("PosY");
      const std::optional<double> x = FieldNumber(posX);
      const std::optional<double> y = FieldNumber(posY);
      if (!y && !IsEmptyValue(posY)) problems.Note(records, record, "PosY", posY, "written empty");

      const std::string n = std::to_string(index++);
      rule(".BP-M" + n, PositionText(posY, y), PositionText(posX, x));
      rule(".BP-N" + n, PositionText(posY, y), Offset(x, 35));
      rule(".BP-VP" + n, Offset(y, 10), Offset(x, 35));
      rule(".BP-VL" + n, Offset(y, 20), Offset(x, 35));
    }
    records.Close();
    database.Close();
    out.WriteLine("</style>");
    out.Commit();
    problems.Send(site);
  } catch (const HubError& error) {
    if (!error.task().empty()) throw;
    throw error.WithTask(kTask);
  }
}

}  // namespace grd
