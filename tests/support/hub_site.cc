/*
 * Builds the small site the hub's end-to-end tests run on, through the fixture. MakeHubSite calls
 * MakeHubSiteLists, which makes the production list, the three station lists, the logger list and
 * DB01's log, plus the battery files. MakeHubSite then adds the radwin data folder and the batch
 * files. FeedHubSiteStations writes the station files and the HWM export for one cycle, at times
 * measured back from that cycle's `now`.
 */
#include "tests/support/hub_site.h"

#include <cstdio>

namespace grd::test {

std::string StationFile(const std::string& p1, const std::string& p2, const std::string& lev1) {
  // "P: " takes three columns, so p1 starts at column 4. A five-character p1 such as "12.34" puts
  // p2 at column 3 + 5 + 2 = 10, as kStationSettings expects.
  return "STATION\r\nP: " + p1 + " " + p2 + "\r\n" + lev1 + " m\r\n";
}

void MakeProductionList(SiteFixture& fixture, std::string_view path) {
  std::string installations = "INSERT INTO Instalasi VALUES ";
  // Appends rows to one multi-row INSERT. Only the first row follows "VALUES ", which ends in a
  // space, so it gets no leading comma; every later row follows a ')' and gets one.
  auto add = [&](const char* kind, int count) {
    for (int i = 1; i <= count; ++i) {
      installations += std::string(installations.back() == ' ' ? "" : ",") + "('" + kind + "', " +
                       std::to_string(i) + ", '" + kind + std::to_string(i) + "', 100, 10, 9000)";
    }
  };
  add("IPA", 7);
  add("WT", 5);
  add("SB", 52);
  // 7 + 5 + 52 = 64 rows in the Instalasi table.
  fixture.MakeList(path, {"Instalasi"}, installations + ";");
}

void MakeHubSiteLists(SiteFixture& fixture, std::string_view app) {
  const auto inApp = [&](const char* name) { return std::string(app) + "\\" + name; };
  MakeProductionList(fixture, inApp("PRDLIST.mdb"));

  // %T and %F each appear once and are replaced by the first find below, so the template serves
  // all three station lists.
  const std::string station = std::string("INSERT INTO %T (File, Lokasi, PosX, PosY, ") +
                              kStationFields + ") VALUES ('%F', 'Station', 10, 20, " +
                              kStationSettings + ");";
  auto stationList = [&](const char* file, const char* table, const char* folder) {
    std::string sql = station;
    sql.replace(sql.find("%T"), 2, table);
    sql.replace(sql.find("%F"), 2, folder);
    fixture.MakeList(inApp(file), {table}, sql);
  };
  stationList("BPList.mdb", "Booster", "bp01");
  // The ALB list's table is also named Booster; only the list file differs from the booster list.
  stationList("ALBPList.mdb", "Booster", "alb01");
  stationList("IPAList.mdb", "IPA", "ipa01");
  fixture.MakeList(inApp("logerlst.mdb"), {"Logger"},
                   "INSERT INTO Logger (Id, Tipe, Lokasi, File, Zone, PosX, PosY) VALUES "
                   "(1, 'TMI', 'Kota', 'DB01', 'A2', 5, 5), "
                   "(2, 'HWM', 'Pasar', 'HW01', '', 6, 6);");
  // The database logger: already mirrored into the working folder.
  fixture.MakeList(R"(e:\log\logger\DB01D.mdb)", {"Log"},
                   "INSERT INTO Log (Time, A1, A2, Bat) VALUES "
                   "('2020-12-06 23:50:00', 1.5, 2.25, 36), "
                   "('2020-12-06 23:55:00', 1.25, 2.5, 125);");
  // The battery folder: A.dat is filler, and B.dat carries its battery line after five lines of
  // numbers.
  fixture.WriteFile(R"(C:\Radwin\DATA\vwc\hdz02\A.dat)", "x");
  fixture.WriteFile(R"(C:\Radwin\DATA\vwc\hdz02\B.dat)",
                    "1\r\n2\r\n3\r\n4\r\n5\r\nBATTERY  : 3.6V\r\n");
}

void MakeHubSite(SiteFixture& fixture, std::string_view app) {
  MakeHubSiteLists(fixture, app);
  fixture.files().CreateFolder(std::string(app) + "\\data\\radwin");
  for (const char* batch : {"minutely.bat", "05minly.bat", "hourly.bat"}) {
    fixture.WriteFile(std::string(app) + "\\" + batch, "echo\r\n");
  }
}

void FeedHubSiteStations(SiteFixture& fixture, const DateTime& now, const std::string& p1,
                         bool booster) {
  // All three station files share one time, 3 s before the cycle.
  const DateTime written = now.AddSeconds(-3);
  if (booster) {
    fixture.WriteFile(R"(E:\dropbox\Booster\bp01\data\new.txt)", StationFile(p1, "1.50", "4.2"),
                      written);
  }
  fixture.WriteFile(R"(E:\dropbox\alb01\data\new.txt)", StationFile(p1, "2.50", "5.2"), written);
  fixture.WriteFile(R"(E:\dropbox\IPA\ipa01\data\new.txt)", StationFile(p1, "3.50", "6.2"),
                    written);
  const auto line = [](const DateTime& t, const char* values) {
    char date[32];
    // Each line starts day/month/year;hour:minute:second; followed by its semicolon-ended values.
    // 32 bytes holds the 20 formatted characters and the terminator.
    std::snprintf(date, sizeof date, "%02d/%02d/%04d;%02d:%02d:%02d;", t.day, t.month, t.year,
                  t.hour, t.minute, t.second);
    return std::string(date) + values + "\r\n";
  };
  fixture.WriteFile(R"(c:\radwin\data\wims\HW01.csv)",
                    line(now.AddSeconds(-125), "31;7;") + line(now.AddSeconds(-65), "32;8;"));
}

}  // namespace grd::test
