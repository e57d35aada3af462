#include "web/logger_graphs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "loggers/log_line.h"
#include "loggers/wims_export.h"
#include "platform/atomic_writer.h"
#include "platform/code_page.h"
#include "platform/file_identity.h"
#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "platform/publish_counters.h"
#include "platform/text_lines.h"
#include "stations/database.h"
#include "stations/list_database.h"
#include "web/html_text.h"

namespace grd {
namespace {

constexpr char kTask[] = "DrawLoggerGraphs";
constexpr char kChartTask[] = "WriteLoggerChart";
// Pauses for unreadable exports in one run of all pages: a run never waits more than 2 s.
constexpr int kRunPauses = 20;
// Enough for every logger of a site a hundred times the utility's size.
constexpr size_t kMostKeptPages = 4096;

// ---- Values ----

// A plain decimal of at most 15 significant digits and a moderate length, divided by 100 by
// moving its point. Any such decimal reads as a double that its 15 digits give back, and the
// division moves the double by less than the last of them can show, so this writes what the
// division of the double would. False for any other text.
bool AppendShiftedDecimal(std::string_view text, std::string& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  char digits[32];
  int count = 0;
  int wholeDigits = -1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (count == static_cast<int>(sizeof digits)) return false;
      digits[count++] = c;
    } else if (c == '.' && wholeDigits < 0) {
      wholeDigits = count;
    } else {
      return false;
    }
  }
  if (count == 0) return false;
  if (wholeDigits < 0) wholeDigits = count;
  int first = 0;
  while (first < count && digits[first] == '0') ++first;
  if (first == count) {
    out += '0';
    return true;
  }
  int last = count;
  while (digits[last - 1] == '0') --last;
  if (last - first > 15) return false;
  AppendPlainDecimal(negative, std::string_view(digits + first, static_cast<size_t>(last - first)),
                     wholeDigits - 1 - first - 2, out);
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool AppendChartValue(std::string_view field, std::string& out) {
  const size_t mark = out.size();
  if (AppendShiftedDecimal(TrimBlanks(field), out)) return true;
  out.resize(mark);
  const std::optional<double> value = ParseNumberText(field);
  if (!value || !std::isfinite(*value / 100)) return false;
  out += DecimalText(*value / 100);
  return true;
}

// Bytes that stand for themselves in every ANSI code page and need no escape in a JavaScript
// string in single quotes.
bool IsPlainLabel(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return c >= 0x20 && c < 0x7F && c != '\\' && c != '\'' && c != '"' && c != '<';
  });
}

// The row of one export line into `row` (cleared first); false for a line that gives none.
bool BuildDataRow(std::string_view line, const std::string& codePage, std::string& row) {
  const size_t first = line.find(';');
  if (first == std::string_view::npos) return false;
  const size_t second = line.find(';', first + 1);
  if (second == std::string_view::npos) return false;
  const size_t third = line.find(';', second + 1);
  if (third == std::string_view::npos) return false;

  row.assign("['");
  // The label: "date time", from the bytes before the second ";" with the first as a blank.
  const std::string_view date = line.substr(0, first);
  const std::string_view time = line.substr(first + 1, second - first - 1);
  if (IsPlainLabel(date) && IsPlainLabel(time)) {
    row += date;
    row += ' ';
    row += time;
  } else {
    std::string label = FromCodePage(date, codePage);
    label += ' ';
    label += FromCodePage(time, codePage);
    row += EscapeJsSingleQuoted(label);
  }
  row += "', ";
  const size_t valueAt = row.size();
  if (!AppendChartValue(line.substr(second + 1, third - second - 1), row)) return false;
  const std::string value = row.substr(valueAt);
  row += ", ";
  row += value;
  row += ", ],";
  return true;
}

// ---- The page ----

void WriteHead(AtomicTextWriter& page, std::string_view chartLoader) {
  page.WriteLine("<html>");
  page.WriteLine("<head>");
  page.WriteLine("<meta http-equiv=\"refresh\" content=\"300\">");
  page.WriteLine("<script type=\"text/javascript\"");
  page.WriteLine("src = \"" + EscapeHtml(chartLoader) + "\"></script>");
  page.WriteLine("<script type=\"text/javascript\">");
  page.WriteLine("google.charts.load('current', {'packages':['corechart']});");
  page.WriteLine("google.setOnLoadCallback(drawAnalog);");
  page.WriteLine("google.setOnLoadCallback(drawDigital);");
  page.WriteLine("function drawAnalog() {");
  page.WriteLine("var data = google.visualization.arrayToDataTable([");
  page.WriteLine("['Time', 'Press (kg/cm) )','Press (kg/cm))'],");
}

void WriteTail(AtomicTextWriter& page, std::string_view locationName) {
  page.WriteLine("]);");
  page.WriteLine("var options = {");
  page.WriteLine("title: 'GRAFIK ANALOG LOGGER " +
                 EscapeJsSingleQuoted(UpperCaseLatin(locationName)) + " ',");
  page.WriteLine("width:1200,");
  page.WriteLine("height:500,");
  page.WriteLine("curveType: 'function',");
  page.WriteLine("legend: { position: 'bottom' }");
  page.WriteLine("};");
  page.WriteLine(
      "var chart = new "
      "google.visualization.LineChart(document.getElementById('Analog_chart_div'));");
  page.WriteLine("chart.draw(data, options);");
  page.WriteLine("}");
  page.WriteLine("</script>");
  page.WriteLine("</head>");
  page.WriteLine("<body>");
  page.WriteLine("<table class=\"columns\">");
  page.WriteLine("<tr>");
  page.WriteLine("<td><div id=\"Analog_chart_div\" style=\"border: 1px solid #ccc\"></div></td>");
  page.WriteLine("</tr>");
  page.WriteLine("</table>");
  page.WriteLine("</body>");
  page.WriteLine("</html>");
}

// ---- Pages that need not be written again ----

// What a page was written from, and the page as it was left.
struct KeptPage {
  FileIdentity source;
  FileIdentity page;
  std::string location;
  std::string loader;
  std::string codePage;

  bool Matches(const KeptPage& other) const {
    return source == other.source && location == other.location && loader == other.loader &&
           codePage == other.codePage;
  }
};

class KeptPages {
 public:
  std::optional<KeptPage> Find(const std::string& host) {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(host);
    if (it == pages_.end()) return std::nullopt;
    return it->second;
  }
  void Keep(const std::string& host, KeptPage page) {
    std::lock_guard lock(mutex_);
    if (pages_.size() >= kMostKeptPages && pages_.count(host) == 0) pages_.clear();
    pages_[host] = std::move(page);
  }
  void Forget(const std::string& host) {
    std::lock_guard lock(mutex_);
    pages_.erase(host);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, KeptPage> pages_;  // by the page's host path
};

KeptPages& Kept() {
  static KeptPages pages;
  return pages;
}

// Whether the folder that will hold `file` lies inside `folder`, links followed.
bool LiesInside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
  if (error) return false;
  const std::filesystem::path parent = std::filesystem::weakly_canonical(file.parent_path(), error);
  return !error && IsWithin(base, parent);
}

// ---- Reading the export ----

enum class ExportRead { kRead, kMissing, kUnreadable };

// Writes the rows of the export into the page. kMissing when there is no file of that name.
ExportRead WriteRows(const std::filesystem::path& host, const std::string& codePage,
                     AtomicTextWriter& page, std::string& cause) {
  struct stat info;
  if (::stat(host.c_str(), &info) != 0) {
    const int error = errno;
    cause = std::strerror(error);
    return error == ENOENT || error == ENOTDIR ? ExportRead::kMissing : ExportRead::kUnreadable;
  }
  if (!S_ISREG(info.st_mode)) {
    cause = "not a normal file";
    return ExportRead::kUnreadable;
  }
  LineReader lines = LineReader::OpenFile(host);
  std::string line;
  std::string row;
  while (lines.Next(line)) {
    if (BuildDataRow(line, codePage, row)) page.WriteLine(row);
  }
  if (lines.failed()) {
    cause = "cannot be opened or read";
    return ExportRead::kUnreadable;
  }
  return ExportRead::kRead;
}

ChartOutcome WriteChart(const SiteContext& site, std::string_view fileStem,
                        std::string_view locationName, std::string_view chartLoader,
                        const ChartRetry& retry, int& pausesLeft) {
  const std::string key = "chart " + std::string(fileStem);
  const std::string pagePath = LoggerChartPath(site, fileStem);
  const std::string exportPath = WimsExportPath(fileStem);
  const auto fail = [&](ChartOutcome outcome, const std::string& message) {
    site.reporter.Problem(key, std::string(kChartTask) + ": " + message);
    return outcome;
  };

  const std::string refused = RefusedChartStem(fileStem);
  if (!refused.empty()) {
    return fail(ChartOutcome::kRefused,
                "logger File \"" + Excerpt(fileStem) + "\" " + refused + "; it gets no chart page");
  }
  std::filesystem::path pageHost;
  try {
    pageHost = site.paths().Resolve(pagePath);
    if (!LiesInside(site.paths().Resolve(ChartFolder(site)), pageHost)) {
      return fail(ChartOutcome::kRefused,
                  pagePath + " leads outside " + ChartFolder(site) + "; it is not written");
    }
  } catch (const std::exception& e) {
    return fail(ChartOutcome::kFailed, e.what());
  }
  const std::string pageKey = pageHost.string();

  std::filesystem::path exportHost;
  std::string cause;
  bool refusedExport = false;  // a link out of the drive folder: no wait makes it readable
  try {
    exportHost = site.paths().Resolve(exportPath);
    refusedExport = true;
    site.files.RequireInsideDrive(exportPath);
    refusedExport = false;
  } catch (const std::exception& e) {
    cause = e.what();
  }
  const std::optional<FileIdentity> source =
      cause.empty() ? IdentityOf(exportHost, true) : std::nullopt;
  KeptPage wanted{source.value_or(FileIdentity{}),
                  {},
                  std::string(locationName),
                  std::string(chartLoader),
                  site.codePage};

  // The page as this process left it, from the same export: its bytes stand; only its time moves.
  if (const std::optional<KeptPage> kept = Kept().Find(pageKey);
      source && kept && kept->Matches(wanted) && IdentityOf(pageHost, false) == kept->page) {
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (::utimensat(AT_FDCWD, pageHost.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) {
      if (const std::optional<FileIdentity> page = IdentityOf(pageHost, false)) {
        wanted.page = *page;
        Kept().Keep(pageKey, wanted);
        site.reporter.Clear(key);
        return ChartOutcome::kUnchanged;
      }
    }
  }
  Kept().Forget(pageKey);

  try {
    ExportRead read = ExportRead::kUnreadable;
    std::optional<AtomicTextWriter> page;
    for (;;) {
      page.emplace(pagePath, site.paths(), site.codePage);
      WriteHead(*page, chartLoader);
      if (cause.empty()) read = WriteRows(exportHost, site.codePage, *page, cause);
      if (read != ExportRead::kUnreadable || exportHost.empty() || refusedExport ||
          pausesLeft <= 0 || site.StopRequested()) {
        break;
      }
      if (retry.sleep) {
        retry.sleep(retry.pause);
      } else {
        std::this_thread::sleep_for(retry.pause);
      }
      --pausesLeft;
      cause.clear();
    }
    if (read != ExportRead::kRead) {
      // Rows read before a failure may be damaged: the page gets none.
      page.emplace(pagePath, site.paths(), site.codePage);
      WriteHead(*page, chartLoader);
    }
    WriteTail(*page, locationName);
    // A thousand pages of a megabyte every five minutes: each is written again in five minutes,
    // so it is not flushed to the disk one by one (the rename still keeps readers whole).
    page->SetFlush(false);
    page->Commit();
    if (read != ExportRead::kRead) {
      return fail(ChartOutcome::kNoData,
                  exportPath + ": " + cause + "; the chart page " + pagePath + " has no data rows");
    }
  } catch (const std::exception& e) {
    return fail(ChartOutcome::kFailed, e.what());
  }

  // Kept only when the export is the same after the read as before it and its time vouches for
  // its content.
  const std::optional<FileIdentity> page = IdentityOf(pageHost, false);
  if (page && source && TimeIsSettled(source->modified) && IdentityOf(exportHost, true) == source) {
    wanted.page = *page;
    Kept().Keep(pageKey, wanted);
  }
  site.reporter.Clear(key);
  return ChartOutcome::kWritten;
}

void CountChartPage(ChartOutcome outcome) {
  switch (outcome) {
    case ChartOutcome::kWritten: ++Published().chartPagesWritten; break;
    case ChartOutcome::kUnchanged: ++Published().chartPagesUnchanged; break;
    default: ++Published().chartPagesFailed; break;
  }
}

void DrawRows(const SiteContext& site, std::string_view chartLoader, const ChartRetry& retry) {
  // No chart folder, no pages: said once, not once per logger.
  bool folder = false;
  std::string folderProblem;
  try {
    folder = site.files.IsFolder(ChartFolder(site));
    if (!folder) folderProblem = ChartFolder(site) + " is missing";
  } catch (const std::exception& e) {
    folderProblem = e.what();
  }
  if (folder) {
    site.reporter.Clear(kTask);
  } else {
    site.reporter.Problem(kTask,
                          std::string(kTask) + ": " + folderProblem + "; no chart page is written");
  }

  Database database = OpenWorkingList(site, "LOGERLST.mdb");
  Recordset records = database.OpenRecordset("SELECT * FROM Logger");
  int pausesLeft = kRunPauses;
  while (!records.eof()) {
    if (FieldValueToText(records.Get("Tipe")) == "HWM") {
      const std::string lokasi = FieldValueToText(records.Get("lokasi"));
      AppendLoggerLine(site, "Graphing -" + lokasi);
      if (folder) {
        int pauses = std::min(retry.pausesPerExport, pausesLeft);
        const int granted = pauses;
        const ChartOutcome outcome = WriteChart(site, FieldValueToText(records.Get("File")), lokasi,
                                                chartLoader, retry, pauses);
        CountChartPage(outcome);
        pausesLeft -= granted - pauses;
      }
    }
    records.MoveNext();
  }
  records.Close();
  database.Close();
}

}  // namespace

std::string ChartFolder(const SiteContext& site) { return site.DataFolder() + "\\radwin"; }

std::string LoggerChartPath(const SiteContext& site, std::string_view fileStem) {
  return ChartFolder(site) + "\\" + std::string(fileStem) + ".html";
}

std::string RefusedChartStem(std::string_view fileStem) {
  if (fileStem.find('\0') != std::string_view::npos) return "holds a NUL";
  if (!fileStem.empty() && (fileStem.front() == '\\' || fileStem.front() == '/')) {
    return "is absolute";
  }
  if (fileStem.find(':') != std::string_view::npos) return "names a drive";
  // Windows drops trailing dots and blanks from a name, so "..." and ".. " climb as ".." does.
  size_t start = 0;
  while (start <= fileStem.size()) {
    size_t end = fileStem.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = fileStem.size();
    const std::string_view part = fileStem.substr(start, end - start);
    const bool dotsOnly = part.find_first_not_of(". ") == std::string_view::npos;
    if (dotsOnly && std::count(part.begin(), part.end(), '.') >= 2) return "has a \"..\" component";
    start = end + 1;
  }
  return {};
}

std::optional<std::string> ChartValueText(std::string_view pressureField) {
  std::string out;
  if (!AppendChartValue(pressureField, out)) return std::nullopt;
  return out;
}

std::optional<std::string> ChartDataRow(std::string_view line, std::string_view codePage) {
  std::string row;
  if (!BuildDataRow(line, std::string(codePage), row)) return std::nullopt;
  return row;
}

ChartOutcome WriteLoggerChart(const SiteContext& site, std::string_view fileStem,
                              std::string_view locationName, std::string_view chartLoader,
                              const ChartRetry& retry) {
  int pausesLeft = retry.pausesPerExport;
  return WriteChart(site, fileStem, locationName, chartLoader, retry, pausesLeft);
}

void DrawLoggerGraphs(const SiteContext& site, std::string_view chartLoader,
                      const ChartRetry& retry) {
  try {
    DrawRows(site, chartLoader, retry);
  } catch (const HubError& e) {
    if (!e.task().empty()) throw;
    throw e.WithTask(kTask);
  }
  AppendLogLine(site, "Graphing completed ..");
}

}  // namespace grd
