// The tick's work is model work plus a look at the four plant status files every two seconds:
// no database, no page and no copy is opened or written on the tick.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/hub.h"
#include "platform/process.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {
namespace fs = std::filesystem;

constexpr char kApp[] = R"(E:\dropbox\pusat\program\grd-hub)";

// Watches every folder of a tree and collects what was opened or changed in it.
class TreeWatch {
 public:
  explicit TreeWatch(const fs::path& root) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    Add(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_directory()) Add(entry.path());
    }
  }
  ~TreeWatch() { ::close(fd_); }

  // Names of the files opened since the last call, and whether anything was written.
  std::set<std::string> Opened(bool& written) {
    std::set<std::string> names;
    written = false;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_OPEN) && !(event->mask & IN_ISDIR)) names.insert(name);
        if (event->mask & (IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_CLOSE_WRITE)) {
          written = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  void Add(const fs::path& folder) {
    inotify_add_watch(fd_, folder.c_str(),
                      IN_OPEN | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  int fd_;
};

TEST(TickTest, LooksOnlyAtThePlantStatusFiles) {
  test::SiteFixture fixture;
  fixture.clock().Set(DateTime{2020, 12, 7, 10, 20, 29});
  // Two plants report, with the flow field on their lines; lists and pages lie about.
  std::string wedomba;
  for (int i = 1; i <= 25; ++i) wedomba += "line\r\n";
  wedomba += "Flow (l/s)  :  120.5\r\n";
  fixture.WriteFile(R"(E:\dropbox\Wedomba\program\IPA-WDB\data\new.txt)", wedomba,
                    DateTime{2020, 12, 7, 10, 15, 0});  // 5 minutes old: late
  fixture.WriteFile(R"(E:\dropbox\Kemalat\program\IPA-KML\data\new.txt)", "x\r\n",
                    DateTime{2020, 12, 7, 10, 19, 0});
  fixture.MakeList(R"(e:\log\BPLIST.mdb)", {"Booster"});
  fixture.MakeList(R"(e:\log\LOGERLST.mdb)", {"Logger"});
  fixture.WriteFile(std::string(kApp) + R"(\data\new.html)", "<html>");

  SiteSettings settings;
  settings.appFolder = kApp;
  settings.drives = fixture.paths().drives();
  FakeProcessLauncher launcher;
  Hub hub(settings, fixture.clock(), launcher);
  hub.panel().Text4[21].text = "10.5";
  hub.panel().Text4[30].text = "20";

  TreeWatch watch(fixture.root());
  bool written = false;

  hub.Tick();  // an odd second: no file is looked at
  EXPECT_TRUE(watch.Opened(written).empty());
  EXPECT_FALSE(written);
  EXPECT_EQ(hub.ClockLine(), "Monday, 07 December 2020 - 10:20:29 ");

  fixture.clock().Set(DateTime{2020, 12, 7, 10, 20, 30});
  hub.Tick();  // an even second: the plant feeds
  EXPECT_EQ(watch.Opened(written), (std::set<std::string>{"new.txt"}))
      << "only the status files, and only those whose flow is due";
  EXPECT_FALSE(written);
  EXPECT_FALSE(hub.CycleRunning());

  EXPECT_EQ(hub.PlantState()[0], "07/12/2020 10:15:00 (late)");
  EXPECT_EQ(hub.PlantState()[1], "Ontime");
  EXPECT_EQ(hub.panel().Text4[0].text, " 120.5");
  EXPECT_EQ(hub.panel().Text4[0].background, 0xFFC080u);
  EXPECT_EQ(hub.panel().Text4[20].text, "120.5");
  EXPECT_EQ(hub.panel().Text4[25].text, "151");
  EXPECT_TRUE(hub.marquee().enabled());

  // The next, odd tick resets the late cell to white: it blinks.
  fixture.clock().Set(DateTime{2020, 12, 7, 10, 20, 31});
  hub.Tick();
  EXPECT_EQ(hub.panel().Text4[0].background, 0xFFFFFFu);
  EXPECT_TRUE(watch.Opened(written).empty());
}

}  // namespace
}  // namespace grd
