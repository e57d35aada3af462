/*
 * Tests the site file reader. ParseSiteText turns TOML text into SiteSettings, with defaults for
 * whatever is left out, and LoadSiteFile reads the text from disk first. Every error is a
 * SiteFileError carrying the file, the line and a message that starts with "file:line: ". Further
 * tests cover the [alarms] and [notify.*] sections, the set of setting names a file spells out,
 * and ReloadRefusal, which turns away a re-read that would drop settings back to their defaults.
 * The rest check that only a normal file under 1 MiB is read, and check FindSiteFile.
 */
#include "core/site_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

// The message of the SiteFileError that parsing the text throws, or "" when it parses.
std::string ErrorOf(std::string_view text) {
  // A SiteFileError is caught and its message returned; any other exception leaves the function
  // and fails the test.
  try {
    ParseSiteText(text, "grd-hub.toml");
  } catch (const SiteFileError& e) {
    return e.what();
  }
  return "";
}

TEST(SiteSettingsTest, DefaultsWithoutKeys) {
  // siteFile keeps the name passed in, here a relative one.
  const SiteSettings site = ParseSiteText("# nothing set\n", "grd-hub.toml");
  // This is the application folder's default, the same one the site check tests build their sites
  // under.
  EXPECT_EQ(site.appFolder, R"(E:\dropbox\pusat\program\grd-hub)");
  EXPECT_EQ(site.workDir, R"(e:\log)");
  EXPECT_EQ(site.publicUrl, "http://localhost:6010/");
  EXPECT_EQ(site.names, NameLanguage::kEnglish);
  EXPECT_EQ(site.codepage, "windows-1252");
  EXPECT_EQ(site.chartLoader, "https://www.gstatic.com/charts/loader.js");
  EXPECT_EQ(site.csvDateOrder, DateOrder::kDayMonthYear);
  // No drive letter is mapped unless [drives] names it.
  EXPECT_TRUE(site.drives.empty());
  EXPECT_EQ(site.web.listenHost, "127.0.0.1");
  EXPECT_EQ(site.web.listenPort, 6010);
  EXPECT_EQ(site.web.root, R"(E:\dropbox\)");
  EXPECT_EQ(site.browser.command, "");
  EXPECT_TRUE(site.panel.jitter);
  EXPECT_EQ(site.siteFile, fs::path("grd-hub.toml"));
}

TEST(SiteSettingsTest, ReadsEveryKey) {
  test::TempDir dir;
  const fs::path file = dir / "conf" / "grd-hub.toml";
  // The file sits in a subfolder, so the relative drive paths show what they are resolved against.
  test::WriteFile(file, R"(app_folder = 'F:\dropbox\pusat\program\hub'
work_dir   = 'f:\work'
public_url = 'https://scada.example.org:6010/'
names = 'id'
codepage = 'iso-8859-1'
chart_loader = 'charts/loader.js'
csv_date_order = 'mdy'
[drives]
C = 'site/c/'
e = '/srv/grd/e'
f = '../f'
[web]
listen = '[::1]:8080'
root = 'F:\dropbox\'
[browser]
command = 'chromium --new-window'
[panel]
jitter = false
[log]
level = 'debug'
)");
  const SiteSettings site = LoadSiteFile(file);
  EXPECT_EQ(site.appFolder, R"(F:\dropbox\pusat\program\hub)");
  EXPECT_EQ(site.workDir, R"(f:\work)");
  EXPECT_EQ(site.publicUrl, "https://scada.example.org:6010/");
  EXPECT_EQ(site.names, NameLanguage::kIndonesian);
  EXPECT_EQ(site.codepage, "iso-8859-1");
  EXPECT_EQ(site.chartLoader, "charts/loader.js");
  EXPECT_EQ(site.csvDateOrder, DateOrder::kMonthDayYear);
  // Relative drive paths start from the site file's folder conf and are normalised: 'site/c/'
  // becomes conf/site/c without its final slash, and '../f' climbs out of conf to dir/f. The
  // absolute path stays as it is, and the letter C is kept as lower-case c.
  const DriveTable expected = {{'c', dir.path() / "conf" / "site" / "c"},
                               {'e', fs::path("/srv/grd/e")},
                               {'f', dir.path() / "f"}};
  EXPECT_EQ(site.drives, expected);
  // The brackets around an IPv6 host in listen are dropped, and the port after them is read as
  // 8080.
  EXPECT_EQ(site.web.listenHost, "::1");
  EXPECT_EQ(site.web.listenPort, 8080);
  EXPECT_EQ(site.web.root, R"(F:\dropbox\)");
  EXPECT_EQ(site.browser.command, "chromium --new-window");
  EXPECT_FALSE(site.panel.jitter);
  EXPECT_EQ(site.log.level, "debug");
  // siteFile is the path that LoadSiteFile was given.
  EXPECT_EQ(site.siteFile, file);
}

TEST(SiteSettingsTest, ErrorsNameFileLineAndKey) {
  // These cases show several rules. A [panel.extra] table is reported as key 'extra' at its header
  // line, and drive letters count once whatever their case. public_url is refused without its
  // final slash, and app_folder, work_dir and web.root are refused without a drive letter, colon
  // and backslash. utf-8 is refused as a codepage, and listen is refused with no port, port 0 or
  // 65536, an empty host, or an unbracketed IPv6 host.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"names = 'en'\n[panel]\njiter = true\n", "grd-hub.toml:3: unknown key 'jiter' in [panel]"},
      {"\nworkdir = 'e:\\log'\n", "grd-hub.toml:2: unknown key 'workdir'"},
      {"zeta = 1\nalpha = 2\n", "grd-hub.toml:1: unknown key 'zeta'"},  // first in the file
      {"[web]\nlisten = '127.0.0.1:6010'\nport = 1\n",
       "grd-hub.toml:3: unknown key 'port' in [web]"},
      {"[panel.extra]\nx = 1\n", "grd-hub.toml:1: unknown key 'extra' in [panel]"},
      {"[browser]\ncmd = ''\n", "grd-hub.toml:2: unknown key 'cmd' in [browser]"},
      {"[panel]\njitter = 'yes'\n", "grd-hub.toml:2: 'panel.jitter' must be true or false"},
      {"work_dir = 5\n", "grd-hub.toml:1: 'work_dir' must be a string"},
      {"web = 'x'\n", "grd-hub.toml:1: 'web' must be a table"},
      {"[log]\nlevel = 'verbose'\n",
       "grd-hub.toml:2: bad value 'verbose' for 'log.level': expected error, warning, info or "
       "debug"},
      {"[drives]\ncc = '/x'\n",
       "grd-hub.toml:2: bad drive 'cc' in [drives]: expected a single letter"},
      {"[drives]\n1 = '/x'\n", "grd-hub.toml:2: bad drive '1' in [drives]"},
      {"[drives]\nc = '/x'\nC = '/y'\n", "grd-hub.toml:3: drive 'C' given twice"},
      {"[drives]\nc = ''\n", "grd-hub.toml:2: bad value '' for 'drives.c'"},
      {"[drives]\nc = 3\n", "grd-hub.toml:2: 'drives.c' must be a string"},
      {"public_url = 'http://localhost:6010'\n",
       "grd-hub.toml:1: bad value 'http://localhost:6010' for 'public_url'"},
      {"public_url = 'ftp://host/'\n", "grd-hub.toml:1: bad value 'ftp://host/' for 'public_url'"},
      {"public_url = 'http:///'\n", "grd-hub.toml:1: bad value"},
      {"app_folder = '/srv/grd'\n", "grd-hub.toml:1: bad value '/srv/grd' for 'app_folder'"},
      {"work_dir = 'e:log'\n", "grd-hub.toml:1: bad value 'e:log' for 'work_dir'"},
      {"[web]\nroot = 'dropbox'\n", "grd-hub.toml:2: bad value 'dropbox' for 'web.root'"},
      {"names = 'de'\n", "grd-hub.toml:1: bad value 'de' for 'names': expected 'en' or 'id'"},
      {"csv_date_order = 'DMY'\n",
       "grd-hub.toml:1: bad value 'DMY' for 'csv_date_order': expected 'dmy' or 'mdy' or 'ymd'"},
      {"codepage = 'no-such-page'\n", "grd-hub.toml:1: bad value 'no-such-page' for 'codepage'"},
      {"codepage = 'utf-8'\n", "grd-hub.toml:1: bad value 'utf-8' for 'codepage'"},
      {"[web]\nlisten = '127.0.0.1'\n", "grd-hub.toml:2: bad value '127.0.0.1' for 'web.listen'"},
      {"[web]\nlisten = '127.0.0.1:0'\n", "grd-hub.toml:2: bad value"},
      {"[web]\nlisten = '127.0.0.1:65536'\n", "grd-hub.toml:2: bad value"},
      {"[web]\nlisten = ':6010'\n", "grd-hub.toml:2: bad value"},
      {"[web]\nlisten = '::1:6010'\n", "grd-hub.toml:2: bad value"},
      {"[web]\nlisten = 'host:60a0'\n", "grd-hub.toml:2: bad value"},
      {"names = 'en'\nnames = 'id'\n", "grd-hub.toml:2: "},    // TOML: redefined key
      {"app_folder = \"E:\\dropbox\"\n", "grd-hub.toml:1: "},  // TOML: bad escape
      {"a = 1\n\n[web\n", "grd-hub.toml:3: "},                 // TOML: syntax
  };
  for (const auto& [text, expected] : cases) {
    const std::string message = ErrorOf(text);
    // rfind at position 0 finds expected only at the start, so each case gives just the message's
    // opening, and its tail may grow.
    EXPECT_EQ(message.rfind(expected, 0), 0u)
        << "text:\n"
        << text << "message: " << message << "\nexpected start: " << expected;
  }
}

TEST(SiteSettingsTest, ReadsTheAlarmsSection) {
  // An empty text leaves alarms off, with their default limits.
  const SiteSettings defaults = ParseSiteText("", "grd-hub.toml");
  EXPECT_FALSE(defaults.alarms.enabled);
  EXPECT_EQ(defaults.alarms.stationLate, 3600);
  // Durations are held in seconds: the logger default of two days is 172800.
  EXPECT_EQ(defaults.alarms.loggerLate, 2 * 86400);
  EXPECT_EQ(defaults.alarms.batteryLow, std::nullopt);

  // Durations are strings with a unit letter: '90m' gives 5400 seconds, '3d' 259200 and '8h'
  // 28800. Keys under late_after may be quoted station names.
  const SiteSettings site = ParseSiteText(
      "[alarms]\nenabled = true\nstation_late = '90m'\nlogger_late = '3d'\nbattery_low = 3.3\n"
      "shelve_limit = '8h'\nout_of_service = ['Jl. Merdeka', 'task_abandoned/hub/hourly.bat']\n"
      "[alarms.priority]\nstation_late = 'urgent'\n[alarms.latched]\nlogger_late = true\n"
      "[alarms.on_delay]\nlogger_low_pressure = 3\n[alarms.off_delay]\nstation_late = 2\n"
      "[alarms.late_after]\nlogger = '30m'\n'Jl. Merdeka' = '10m'\n"
      "[alarms.deadband]\nlogger_low_pressure = 0.2\n",
      "grd-hub.toml");
  const AlarmSettings& a = site.alarms;
  EXPECT_TRUE(a.enabled);
  EXPECT_EQ(a.stationLate, 5400);
  EXPECT_EQ(a.loggerLate, 3 * 86400);
  EXPECT_EQ(a.batteryLow, 3.3);
  EXPECT_EQ(a.shelveLimit, 8 * 3600);
  EXPECT_EQ(a.outOfService,
            (std::vector<std::string>{"Jl. Merdeka", "task_abandoned/hub/hourly.bat"}));
  EXPECT_EQ(a.priority.at("station_late"), AlarmPriority::kUrgent);
  EXPECT_TRUE(a.latched.at("logger_late"));
  EXPECT_EQ(a.onDelay.at("logger_low_pressure"), 3);
  EXPECT_EQ(a.offDelay.at("station_late"), 2);
  // '30m' under late_after gives 1800 seconds, and '10m' gives 600.
  EXPECT_EQ(a.lateAfter, (std::map<std::string, int64_t>{{"logger", 1800}, {"Jl. Merdeka", 600}}));
  EXPECT_EQ(a.deadband.at("logger_low_pressure"), 0.2);
  EXPECT_EQ(a.freeSpaceMb, 1024);  // the defaults of what the file leaves out
  EXPECT_EQ(a.historyUnsent, 3600);
  EXPECT_FALSE(a.sound);
  // Naming the [alarms.priority] table puts "alarms.priority" in named.
  EXPECT_EQ(site.named.count("alarms.priority"), 1u);

  // These cases show that durations must be strings with a unit and that a priority must be low,
  // medium, high or urgent. The per-kind tables take only known kinds, and deadband takes fewer
  // kinds than priority does. An on_delay of 0 and negative numbers are refused.
  const std::pair<std::string_view, std::string_view> errors[] = {
      {"[alarms]\nstation_lat = '1h'\n", "grd-hub.toml:2: unknown key 'station_lat' in [alarms]"},
      {"[alarms]\nstation_late = 60\n", "grd-hub.toml:2: 'alarms.station_late' must be a string"},
      {"[alarms]\nlogger_late = '2 days'\n",
       "grd-hub.toml:2: bad value '2 days' for 'alarms.logger_late': expected a duration"},
      {"[alarms]\nbattery_low = 'low'\n", "grd-hub.toml:2: 'alarms.battery_low' must be a number"},
      {"[alarms]\nout_of_service = 'x'\n",
       "grd-hub.toml:2: 'alarms.out_of_service' must be a list"},
      {"[alarms.priority]\nstation_late = 'severe'\n",
       "grd-hub.toml:2: bad value 'severe' for 'alarms.priority.station_late': expected low, "
       "medium, high or urgent"},
      {"[alarms.priority]\nbooster_late = 'high'\n",
       "grd-hub.toml:2: unknown alarm kind 'booster_late' in [alarms.priority]"},
      {"[alarms.on_delay]\nlogger_low_pressure = 0\n",
       "grd-hub.toml:2: bad value '0' for 'alarms.on_delay.logger_low_pressure'"},
      {"[alarms.latched]\nstation_late = 1\n",
       "grd-hub.toml:2: 'alarms.latched.station_late' must be true or false"},
      {"[alarms.deadband]\nstation_late = 1.0\n",
       "grd-hub.toml:2: unknown alarm kind 'station_late' in [alarms.deadband]"},
      {"[alarms.deadband]\nbattery_low = -0.1\n",
       "grd-hub.toml:2: 'alarms.deadband.battery_low' must be a number, 0 or more"},
      {"[alarms]\nfree_space_mb = -1\n",
       "grd-hub.toml:2: 'alarms.free_space_mb' must be a whole number"},
      {"[alarms.late_after]\nlogger = 30\n",
       "grd-hub.toml:2: 'alarms.late_after.logger' must be a string"},
  };
  // Messages are matched only at their start, as in the earlier table of errors.
  for (const auto& [text, expected] : errors) {
    const std::string message = ErrorOf(text);
    EXPECT_EQ(message.rfind(expected, 0), 0u) << text << "message: " << message;
  }

  // A re-read that keeps the alarms' settings as they are is not refused.
  EXPECT_EQ(ReloadRefusal(site, site), "");
}

TEST(SiteSettingsTest, ReadsTheNotificationChannels) {
  // With no [notify] tables there are no channels.
  EXPECT_TRUE(ParseSiteText("", "grd-hub.toml").notify.empty());
  const std::string text =
      "[alarms]\nenabled = true\n"
      "[notify.pager]\nkind = 'webhook'\nurl = 'https://pager.example.org/hook'\ndelay = 120\n"
      "header_file = 'secret/pager-headers'\n"
      "[notify.duty-mail]\nkind = 'email'\nurl = 'smtps://mail.example.org'\n"
      "from = 'hub@example.org'\nto = ['duty@example.org']\nuser = 'hub'\n"
      "password_file = '/etc/grd-hub/smtp'\n";
  // The file's folder /srv/site is what relative paths in channels are resolved against.
  const SiteSettings site = ParseSiteText(text, "/srv/site/grd-hub.toml");
  ASSERT_EQ(site.notify.size(), 2u);
  EXPECT_EQ(site.notify[0].name, "pager");  // in the order of the file
  EXPECT_EQ(site.notify[0].kind, NotifyKind::kWebhook);
  EXPECT_EQ(site.notify[0].delaySeconds, 120);
  // header_file is relative, so it is resolved against /srv/site; password_file is absolute and
  // stays as given.
  EXPECT_EQ(site.notify[0].headerFile, fs::path("/srv/site/secret/pager-headers"));
  EXPECT_EQ(site.notify[1].name, "duty-mail");
  EXPECT_EQ(site.notify[1].to, std::vector<std::string>{"duty@example.org"});
  EXPECT_EQ(site.notify[1].passwordFile, fs::path("/etc/grd-hub/smtp"));
  // As with the alarms tables, each channel's table counts in named under its dotted name.
  EXPECT_EQ(site.named.count("notify.pager"), 1u);

  // The channels' own errors, as the site file's: its file and line.
  const std::pair<std::string_view, std::string_view> errors[] = {
      {"[notify.pager]\nkind = 'webhook'\nurl = 'https://x/'\ndely = 5\n",
       "grd-hub.toml:4: unknown key 'dely' in [notify.pager]"},
      {"[notify.pager]\nkind = 'webhook'\nurl = 'ftp://x/'\n",
       "grd-hub.toml:3: bad value 'ftp://x/' for 'url' in [notify.pager]"},
      {"[notify]\npager = 1\n", "grd-hub.toml:2: 'notify.pager' must be a table"},
      {"notify = 1\n", "grd-hub.toml:1: 'notify' must be a table"},
  };
  // Each message names the channel's section after the key.
  for (const auto& [bad, expected] : errors) {
    const std::string message = ErrorOf(bad);
    EXPECT_EQ(message.rfind(expected, 0), 0u) << bad << "message: " << message;
  }
  try {
    ParseSiteText("\n\n[notify.pager]\nkind = 'webhook'\nurl = 'https://x/'\ndelay = -1\n",
                  "sites/north.toml");
    // ADD_FAILURE is used rather than FAIL, because FAIL returns from the whole test and the
    // re-read checks below would not run.
    ADD_FAILURE() << "no error";
  } catch (const SiteFileError& e) {
    EXPECT_EQ(e.file(), "sites/north.toml");
    EXPECT_EQ(e.line(), 6);
    EXPECT_EQ(std::string(e.what()).rfind("sites/north.toml:6: bad value '-1' for 'delay'", 0), 0u)
        << e.what();
  }

  // A re-read may change a channel; one taken out is refused like any setting taken out.
  EXPECT_EQ(ReloadRefusal(site, site), "");
  std::string changed = text;
  // "delay = 120" is 11 characters, replaced by "delay = 60": a changed value is no reason to
  // refuse.
  changed.replace(changed.find("delay = 120"), 11, "delay = 60");
  EXPECT_EQ(ReloadRefusal(site, ParseSiteText(changed, "/srv/site/grd-hub.toml")), "");
  // Cutting the text before the duty-mail section drops that channel and keeps the rest.
  const std::string withoutMail = text.substr(0, text.find("[notify.duty-mail]"));
  const std::string refusal =
      ReloadRefusal(site, ParseSiteText(withoutMail, "/srv/site/grd-hub.toml"));
  EXPECT_EQ(refusal.rfind("it no longer names notify.duty-mail", 0), 0u) << refusal;
}

TEST(SiteSettingsTest, ErrorCarriesFileAndLine) {
  try {
    ParseSiteText("\n\n[panel]\njitter = 1\n", "sites/north.toml");
    FAIL() << "no error";
  } catch (const SiteFileError& e) {
    EXPECT_EQ(e.file(), "sites/north.toml");
    EXPECT_EQ(e.line(), 4);
  }
}

TEST(SiteSettingsTest, MissingFileIsNamed) {
  test::TempDir dir;
  const fs::path file = dir / "absent.toml";
  try {
    LoadSiteFile(file);
    FAIL() << "no error";
  } catch (const SiteFileError& e) {
    EXPECT_EQ(e.file(), file.string());
    // A missing file has no line to point at, so line() is 0, and the message names the path.
    EXPECT_EQ(e.line(), 0);
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }
}

// LoadSiteFile on its own thread, waited for a bounded time: a read that blocks fails the test
// rather than holding the suite (the blocked thread is left to the end of the process).
std::string LoadWithin(const fs::path& file) {
  auto done = std::make_shared<std::promise<std::string>>();
  // The promise is shared with the thread and the file path is copied into it, so a thread still
  // blocked after the wait keeps both.
  std::future<std::string> result = done->get_future();
  std::thread([done, file] {
    try {
      const SiteSettings site = LoadSiteFile(file);
      done->set_value("loaded, names " +
                      std::string(site.names == NameLanguage::kIndonesian ? "id" : "en"));
    } catch (const SiteFileError& e) {
      // Errors come back as their message, so the caller compares text for both outcomes.
      done->set_value(e.what());
    }
  }).detach();
  // A read still blocked after 20 seconds is reported rather than waited for.
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    return "still reading after 20 s";
  }
  return result.get();
}

// Only a normal file is read (a link to one is followed), never more than 1 MiB, and what is
// anything else is refused at once with what it is.
TEST(SiteSettingsTest, OnlyANormalFileOfASaneSizeIsRead) {
  test::TempDir dir;
  const fs::path target = dir / "real.toml";
  test::WriteFile(target, "names = 'id'\n");
  const struct {
    const char* kind;
    std::function<void(const fs::path&)> make;
    const char* expected;  // the result, or the start of the error after the file's name
  } cases[] = {
      {"normal", [](const fs::path& f) { test::WriteFile(f, "names = 'id'\n"); },
       "loaded, names id"},
      {"empty", [](const fs::path& f) { test::WriteFile(f, ""); }, "loaded, names en"},
      {"blanks and comments",
       [](const fs::path& f) { test::WriteFile(f, "\n  \t\n# names = 'id'\n\r\n"); },
       "loaded, names en"},
      {"link to a normal file", [&](const fs::path& f) { fs::create_symlink(target, f); },
       "loaded, names id"},
      {"folder", [](const fs::path& f) { fs::create_directory(f); },
       "the site file is a folder, not a normal file; it is not read"},
      {"pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); },
       "the site file is a pipe (FIFO), not a normal file; it is not read"},
      {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
       "the site file is a device, not a normal file; it is not read"},
      {"link to a folder", [&](const fs::path& f) { fs::create_symlink(dir.path(), f); },
       "the site file is a folder, not a normal file"},
      {"too large",
       [](const fs::path& f) { test::WriteFile(f, "names = 'id'\n" + std::string(1 << 20, '#')); },
       "the site file is larger than 1 MiB ("},
      {"link loop", [](const fs::path& f) { fs::create_symlink(f, f); },
       "cannot read the site file: Too many levels of symbolic links"},
      {"missing", [](const fs::path&) {}, "site file not found"},
  };
  // Each case gets its own file name, site1.toml onwards, so a link, pipe or folder left by one
  // case cannot meet the next.
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const fs::path file = dir / ("site" + std::to_string(++number) + ".toml");
    // The too-large case writes 13 bytes plus 1 << 20, just over 1 MiB; the link loop links the
    // file to itself.
    c.make(file);
    const std::string result = LoadWithin(file);
    // A loaded result is compared as it is; an error must start with the file's path, a colon and
    // a space, then the expected text.
    const std::string expected = std::string(c.expected).rfind("loaded", 0) == 0
                                     ? std::string(c.expected)
                                     : file.string() + ": " + c.expected;
    EXPECT_EQ(result.rfind(expected, 0), 0u) << result;
  }
  // Unreadable: only a user that is not root can be refused by the file's mode.
  if (::geteuid() != 0) {
    const fs::path file = dir / "unreadable.toml";
    test::WriteFile(file, "names = 'id'\n");
    // The file is left with no permission bits at all.
    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(LoadWithin(file), file.string() + ": cannot read the site file: Permission denied");
  }
}

TEST(SiteSettingsTest, NamesTheSettingsTheFileSets) {
  const SiteSettings site = ParseSiteText(
      "# a comment\npublic_url = 'http://x/'\n[web]\n[drives]\nE = '/srv/e'\n[panel]\njitter = "
      "true\n",
      "grd-hub.toml");
  // named holds each key that is given a value, under its section with a dot and with the drive
  // letter in the case written. Comments and the empty [web] table add nothing.
  EXPECT_EQ(site.named, (std::set<std::string>{"public_url", "drives.E", "panel.jitter"}));
}

// A re-read is refused when it would put defaults in place of what the running file sets: an
// empty or half-written file, as an editor leaves it while it saves.
TEST(SiteSettingsTest, AReloadThatWouldLoseSettingsIsRefused) {
  const std::string running =
      "app_folder = 'E:\\app'\nnames = 'en'\npublic_url = 'http://scada:6010/'\n[drives]\n"
      "e = '/srv/e'\n[panel]\njitter = false\n";
  // Returns a copy of the running text with the first occurrence of one line erased.
  const auto without = [&running](const std::string& line) {
    std::string text = running;
    text.erase(text.find(line), line.size());
    return text;
  };
  // before is what the running file parsed to; each case is a re-read checked against it.
  const SiteSettings before = ParseSiteText(running, "grd-hub.toml");
  // A text that is empty, holds only blanks and comments, or holds only empty tables names no
  // setting. A text sharing no name with the running file lists the running file's names in sorted
  // order. Dropped settings are listed with the note that they would go back to the default.
  const std::pair<std::string, std::string> cases[] = {
      {"", "it names no setting (it is empty, or has only comments and blank lines)"},
      {"  \n\t\n# public_url = 'http://scada:6010/'\n", "it names no setting"},
      {"[web]\n[panel]\n", "it names no setting"},
      {"codepage = 'windows-1250'\n",
       "it names none of the settings the running site file names (app_folder, drives.e, names, "
       "panel.jitter, public_url)"},
      {without("public_url = 'http://scada:6010/'\n"),
       "it no longer names public_url, which would go back to the default"},
      {"app_folder = 'E:\\app'\npublic_url = 'http://scada:6010/'\n",
       "it no longer names drives.e, panel.jitter, which would go back to the default"},
      // Taken: a setting taken out whose running value is its default, one named in its default
      // value, a drive letter in the other case, values changed, one more set.
      {without("names = 'en'\n"), ""},
      {"app_folder = 'E:\\app'\npublic_url = 'http://localhost:6010/'\n[drives]\nE = '/srv/e'\n"
       "[panel]\njitter = false\n",
       ""},
      {"app_folder = 'E:\\other'\npublic_url = 'http://x/'\n[drives]\ne = '/srv/e'\n[panel]\n"
       "jitter = true\n",
       ""},
      {"codepage = 'windows-1250'\n" + running, ""},
  };
  // Each text is parsed as a whole new file and compared with before.
  for (const auto& [text, refusal] : cases) {
    SCOPED_TRACE(text);
    const std::string said = ReloadRefusal(before, ParseSiteText(text, "grd-hub.toml"));
    if (refusal.empty()) {
      // An empty refusal means the re-read is taken.
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said.rfind(refusal, 0), 0u) << said;
    }
  }
}

// FindSiteFile returns a given path unchanged and, given none, the relative name grd-hub.toml.
TEST(SiteSettingsTest, FindSiteFile) {
  EXPECT_EQ(FindSiteFile(fs::path("/etc/grd/site.toml")), fs::path("/etc/grd/site.toml"));
  EXPECT_EQ(FindSiteFile(std::nullopt), fs::path("grd-hub.toml"));
}

}  // namespace
}  // namespace grd
