/*
 * Builds ALB.html through an atomic writer: the fixed head, the map image, then four div lines for
 * each booster record placed on the map. The divs are numbered by a running index over placed
 * records only. Unreadable reading times are collected as the records are read and reported as one
 * problem under a fixed key, which is cleared when there are none. A HubError that carries no task
 * is rethrown tagged with WriteAlbPage.
 */
#include "web/alb_page.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_writer.h"
#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "stations/list_database.h"
#include "web/alb_styles.h"
#include "web/html_text.h"
#include "web/main_styles.h"
#include "web/mark_class.h"

namespace grd {
namespace {

constexpr char kTask[] = "WriteAlbPage";
// The key under which time problems are reported and cleared.
constexpr char kTimesKey[] = "WriteAlbPage times";

// A field joined into a line: its text as it is (null gives the empty text), HTML-escaped.
std::string Html(const Recordset& records, std::string_view field) {
  return EscapeHtml(FieldValueToText(records.Get(field)));
}

// The reading time of a record; a value that is there but is no date-time adds a problem.
std::optional<DateTime> ReadTime(const Recordset& records, int record,
                                 std::vector<std::string>& problems) {
  const FieldValue time = records.Get("Time");
  std::optional<DateTime> reading = FieldDateTime(time);
  const auto* text = std::get_if<std::string>(&time);
  // A blank time (null or only whitespace) is no problem. Blank and unreadable times alike give no
  // reading.
  const bool blank =
      IsNull(time) || (text != nullptr && text->find_first_not_of(" \t\r\n") == std::string::npos);
  if (!reading && !blank) {
    problems.push_back("record " + std::to_string(record) + " (File " +
                       FieldValueForMessage(records.Get("File")) + "): Time " +
                       FieldValueForMessage(time) + " is not a date-time, shown late");
  }
  return reading;
}

void ReportTimes(const SiteContext& site, const std::vector<std::string>& problems) {
  if (problems.empty()) {
    site.reporter.Clear(kTimesKey);
    return;
  }
  std::string message =
      std::string(kTask) + ": " + site.workDir + "\\" + kAlbList + ": " + problems.front();
  if (problems.size() > 1) message += "; and " + std::to_string(problems.size() - 1) + " more";
  site.reporter.Problem(kTimesKey, message);
}

}  // namespace

void WriteAlbPage(const SiteContext& site, std::string_view publicUrl, const MapPicture& map) {
  try {
    // The page on disk stays as it was until Commit.
    AtomicTextWriter out(site.DataFolder() + "\\ALB.html", site.paths(), site.codePage);
    for (const char* line : {
             "<!DOCTYPE html>",
             "<html>",
             "<head>",
             R"(<meta http-equiv="refresh" content="60">)",
             R"(<link rel="stylesheet" href="ALBstyle.css">)",
             R"(<link rel="stylesheet" href="LBVStyle.css">)",
             "</head>",
             R"(<body background="./air.jpg" link="#000080" vlink="#000080" alink="#00ddff">)",
         }) {
      out.WriteLine(line);
    }
    out.WriteLine("<img src=\"" + EscapeHtml(map.picture) + "\" width=\"" +
                  std::to_string(map.width) + "\" height=\"" + std::to_string(map.height) + "\">");

    Database database = OpenWorkingList(site, kAlbList);
    Recordset records = database.OpenRecordset("SELECT * FROM Booster");
    if (!records.eof()) records.MoveFirst();  // an empty table gives no boxes
    const std::string url = EscapeHtml(publicUrl);
    const DateTime now = site.clock.Now();
    std::vector<std::string> timeProblems;
    int index = 0;
    // record counts every row of the table, placed or not, so a problem names the row's place in
    // the table.
    for (int record = 1; !records.eof(); ++record, records.MoveNext()) {
      if (!IsOnMap(records.Get("PosX"))) continue;
      // Skipped rows take no index, so n runs 0, 1, 2 over the placed records only.
      const std::string n = std::to_string(index++);
      const std::optional<DateTime> time = ReadTime(records, record, timeProblems);
      const std::string timeText = time ? FormatDate(*time, "dd/mm/yy hh:mm", site.names) : "";
      out.WriteLine("<div class=\"BP-M" + n + BoosterMarkClass(time, now) + "> PS </div>");
      // The link is publicUrl + File + "/index.html". Lokasi is upper-cased before it is escaped.
      out.WriteLine("<div class=\"BP-N" + n + " ColT\"> <a href=\"" + url + Html(records, "File") +
                    "/index.html\">" +
                    EscapeHtml(UpperCaseLatin(FieldValueToText(records.Get("Lokasi")))) +
                    "</a> - " + timeText + "</div>");
      out.WriteLine("<div class=\"BP-VP" + n + " ColT\"> " + Html(records, "P1Lbl") +
                    Html(records, "P1Val") + " - " + Html(records, "P2Lbl") +
                    Html(records, "P2Val") + " </div>");
      out.WriteLine("<div class=\"BP-VL" + n + " ColT\"> " + Html(records, "Lev1Lbl") +
                    Html(records, "Lev1Val") + " - " + Html(records, "Lev2Lbl") +
                    Html(records, "Lev2Val") + " </div>");
    }
    records.Close();
    database.Close();
    out.WriteLine("</body>");
    out.WriteLine("</html>");
    out.Commit();
    // Times are reported only after the page is committed. A failure earlier leaves the last
    // report as it was.
    ReportTimes(site, timeProblems);
  } catch (const HubError& error) {
    // An error already tagged is rethrown unchanged; any other is rethrown as a copy tagged with
    // kTask.
    if (!error.task().empty()) throw;
    throw error.WithTask(kTask);
  }
}

}  // namespace grd
