#include "web/main_page.h"

#include <optional>
#include <string>

#include "platform/atomic_writer.h"
#include "platform/hub_error.h"
#include "platform/patterns.h"
#include "stations/list_database.h"
#include "web/html_text.h"
#include "web/main_styles.h"
#include "web/mark_class.h"

namespace grd {
namespace {

constexpr char kTask[] = "WriteMainPage";
constexpr char kTimePattern[] = "dd/mm/yy hh:mm";

// A field of the current record of a walk or of a record of a list read once.
template <typename Record>
std::string Text(const Record& record, std::string_view field) {
  return FieldValueToText(record.Get(field));
}

template <typename Record>
std::string Escaped(const Record& record, std::string_view field) {
  return EscapeHtml(Text(record, field));
}

std::string TimeText(const std::optional<DateTime>& time, const SiteContext& site) {
  return time ? FormatDate(*time, kTimePattern, site.names) : std::string();
}

Recordset OpenFirst(const SiteContext& site, std::string_view list, std::string_view query) {
  Database database = OpenWorkingList(site, list);
  Recordset records = database.OpenRecordset(query);
  if (!records.eof()) records.MoveFirst();  // an empty table gives no boxes
  return records;
}

// The page's own lines of the head: the map picture's comes from the site file.
std::string MapLine(const MapPicture& map) {
  return "<img src=\"" + EscapeHtml(map.picture) + "\" width=\"" + std::to_string(map.width) +
         "\" height=\"" + std::to_string(map.height) + "\">";
}

void WriteLogger(AtomicTextWriter& file, const Recordset& records, int index,
                 const SiteContext& site, const std::string& publicUrl,
                 const MainPageShape& shape) {
  const std::string n = std::to_string(index);
  std::optional<double> pressure = FieldNumber(records.Get("Press"));
  if (pressure) *pressure /= 10;
  const std::optional<DateTime> time = FieldDateTime(records.Get("Tanggal"));
  // The alarm limit of the reading's hour: a reading at 07:40 is held against Alm7.
  std::optional<double> limit;
  if (time) limit = FieldNumber(records.Get("Alm" + FormatDate(*time, "h")));

  const std::string folder =
      EscapeHtml(Text(records, "Tipe") == "HWM" ? shape.chartPath : shape.loggerPath);
  // The location splits after its first blank: the head is the link text.
  const std::string lokasi = Text(records, "Lokasi");
  const size_t blank = lokasi.find(' ');
  const std::string head = blank == std::string::npos ? "" : lokasi.substr(0, blank + 1);
  const std::string tail = blank == std::string::npos ? lokasi : lokasi.substr(blank + 1);
  const std::string battery = FormatNumberText(Text(records, "Batt"), "##");

  file.WriteLine("<div class=\"A" + n + LoggerMarkClass(pressure, limit, time, site.clock.Now()) +
                 "> " + (pressure ? FormatNumber(*pressure, "0.00 ") : "") + "</div>");
  file.WriteLine("<div class=\"T" + n + " ColT\"> " + TimeText(time, site) + "</div>");
  file.WriteLine("<div class=\"C" + n + " ColC\"> <a href=\"" + publicUrl + folder +
                 Escaped(records, "File") + ".html\">" + EscapeHtml(head) + "</a>" +
                 EscapeHtml(tail) + " - " + EscapeHtml(battery) + "V </div>");
}

// Boosters and plants differ only in these.
struct StationKind {
  const char* prefix;  // "BP" / "IPA": class prefixes and the mark's text
  std::string (*markClass)(std::optional<DateTime>, const DateTime&);
};

constexpr StationKind kBooster = {"BP", &BoosterMarkClass};
constexpr StationKind kPlant = {"IPA", &PlantMarkClass};

std::string LabelledPair(const ListRows::Record& records, const char* first, const char* second) {
  const std::string a(first), b(second);
  return " " + Escaped(records, a + "Lbl") + Escaped(records, a + "Val") + " - " +
         Escaped(records, b + "Lbl") + Escaped(records, b + "Val") + " ";
}

void WriteStation(AtomicTextWriter& file, const ListRows::Record& records, const StationKind& kind,
                  int index, const SiteContext& site, const std::string& link) {
  const std::string n = std::to_string(index);
  const std::string prefix = kind.prefix;
  const std::optional<DateTime> time = FieldDateTime(records.Get("Time"));
  file.WriteLine("<div class=\"" + prefix + "-M" + n + kind.markClass(time, site.clock.Now()) +
                 "> " + prefix + " </div>");
  file.WriteLine("<div class=\"" + prefix + "-N" + n + " ColT\"> <a href=\"" + link + "\">" +
                 EscapeHtml(UpperCaseLatin(Text(records, "Lokasi"))) + "</a> - " +
                 TimeText(time, site) + "</div>");
  file.WriteLine("<div class=\"" + prefix + "-VP" + n + " ColT\">" +
                 LabelledPair(records, "P1", "P2") + "</div>");
  file.WriteLine("<div class=\"" + prefix + "-VL" + n + " ColT\">" +
                 LabelledPair(records, "Lev1", "Lev2") + "</div>");
}

// At most kExcerptLength characters of an outside value, on one line, for a report.
std::string Excerpt(std::string_view text) {
  constexpr size_t kExcerptLength = 60;
  std::string out;
  size_t characters = 0;
  for (const char c : text) {
    const bool startsCharacter = (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // UTF-8
    if (startsCharacter && ++characters > kExcerptLength) return out + "...";
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  }
  return out;
}

// The link of a plant's mark: the plant's own address, as it stands, with one blank before the
// closing quote. An address that is not a web link ("javascript:...") would run in the reader's
// browser: the mark then links nowhere and the record is reported, once until it changes.
std::string PlantLink(const ListRows::Record& plants, const SiteContext& site) {
  const std::string url = Text(plants, "url");
  const std::string lokasi = Text(plants, "Lokasi");
  const std::string key = std::string(kTask) + " plant " + lokasi;
  if (IsWebLinkAddress(url)) {
    site.reporter.Clear(key);
    return EscapeHtml(url) + " ";
  }
  site.reporter.Problem(key, std::string(kTask) + ": plant \"" + lokasi + "\": url \"" +
                                 Excerpt(url) +
                                 "\" is not an http, https or relative address; its mark links "
                                 "nowhere");
  return "#";
}

// The fields the pages show of a booster or plant.
constexpr std::string_view kStationFields[] = {"PosX",    "File",    "Time",  "Lokasi",  "P1Lbl",
                                               "P1Val",   "P2Lbl",   "P2Val", "Lev1Lbl", "Lev1Val",
                                               "Lev2Lbl", "Lev2Val", "url"};

// The list read once for both pages, or read now when the last read failed.
const ListRows& ReadOnce(std::optional<ListRows>& rows, const SiteContext& site,
                         std::string_view list, std::string_view query) {
  if (!rows) rows.emplace(site, list, query, kStationFields);
  return *rows;
}

// The boosters and plants on the map, in the lists' order.
void WriteStations(AtomicTextWriter& file, const SiteContext& site, const std::string& url,
                   MainPageLists& lists) {
  const ListRows& boosters = ReadOnce(lists.boosters, site, "BPLIST.mdb", "SELECT * FROM Booster");
  int index = 0;
  for (size_t record = 0; record < boosters.size(); ++record) {
    const ListRows::Record booster = boosters[record];
    if (!IsOnMap(booster.Get("PosX"))) continue;
    const std::string link = url + "booster/" + Escaped(booster, "File") + "/index.html";
    WriteStation(file, booster, kBooster, index++, site, link);
  }

  const ListRows& plants = ReadOnce(lists.plants, site, "IPALIST.mdb", "SELECT * FROM IPA");
  index = 0;
  for (size_t record = 0; record < plants.size(); ++record) {
    const ListRows::Record plant = plants[record];
    if (!IsOnMap(plant.Get("PosX"))) continue;
    WriteStation(file, plant, kPlant, index++, site, PlantLink(plant, site));
  }
}

}  // namespace

void WriteMainPage(const SiteContext& site, std::string_view pageName, std::string_view publicUrl,
                   const MainPageShape& shape) {
  MainPageLists lists;
  WriteMainPage(site, pageName, publicUrl, lists, shape);
}

void WriteMainPage(const SiteContext& site, std::string_view pageName, std::string_view publicUrl,
                   MainPageLists& lists, const MainPageShape& shape) {
  const std::string url = EscapeHtml(publicUrl);
  try {
    Recordset loggers = OpenFirst(site, "LOGERLST.mdb", "SELECT * FROM Logger");
    AtomicTextWriter file(site.DataFolder() + "\\" + std::string(pageName) + ".html", site.paths(),
                          site.codePage);
    for (const char* line : {
             "<!DOCTYPE html>",
             "<html>",
             "<head>",
             "<meta http-equiv=\"refresh\" content=\"60\">",
             "<link rel=\"stylesheet\" href=\"newstyle.css\">",
             "<link rel=\"stylesheet\" href=\"varstyle.css\">",
             "</head>",
             "<body background=\"./air.jpg\" link=\"#000080\" vlink=\"#000080\" "
             "alink=\"#00ddff\">",
         }) {
      file.WriteLine(line);
    }
    file.WriteLine(MapLine(shape.map));

    int index = 0;
    for (; !loggers.eof(); loggers.MoveNext())
      WriteLogger(file, loggers, index++, site, url, shape);
    loggers.Close();

    const DateTime now = site.clock.Now();
    if (lists.stationsAt == now && lists.stationsUrl == url) {
      file.WriteEncoded(lists.stationBytes);
    } else {
      const size_t start = file.written().size();
      WriteStations(file, site, url, lists);
      lists.stationBytes = file.written().substr(start);
      lists.stationsAt = now;
      lists.stationsUrl = url;
    }

    file.WriteLine("</body>");
    file.WriteLine("</html>");
    file.Commit();
  } catch (const HubError& error) {
    throw error.WithTask(kTask);
  }
}

}  // namespace grd
