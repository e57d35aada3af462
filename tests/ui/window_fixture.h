// A hub on a fixture site with a full installation list, and its window, shown offscreen. The
// window's timers are off: tests tick and step it themselves.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "core/hub.h"
#include "platform/process.h"
#include "tests/support/site_fixture.h"
#include "ui/main_form.h"

namespace grd::test {

inline constexpr char kApp[] = R"(E:\dropbox\pusat\program\grd-hub)";

class WindowFixture {
 public:
  WindowFixture() {
    std::string sql = "BEGIN;";
    auto row = [&](const char* kind, int n, double max, double now, double m3) {
      sql += std::string("INSERT INTO Instalasi VALUES ('") + kind + "', " + std::to_string(n) +
             ", '" + kind + " place " + std::to_string(n) + "', " + std::to_string(max) + ", " +
             std::to_string(now) + ", " + std::to_string(m3) + ");";
    };
    for (int i = 1; i <= 7; ++i) row("IPA", i, 100, 50.5, 3000);
    for (int i = 1; i <= 5; ++i) row("WT", i, 20, 12.25, 1500);
    for (int i = 1; i <= 52; ++i) row("SB", i, i, 1.5, 30 * i);
    sql += "COMMIT;";
    site.MakeList(std::string(kApp) + R"(\PRDLIST.mdb)", {"Instalasi"}, sql);
  }

  // Makes the hub and the window; plant files written before this count from the first tick.
  MainForm& Open() {
    SiteSettings settings;
    settings.appFolder = kApp;
    settings.drives = site.paths().drives();
    settings.panel.jitter = false;
    hub = std::make_unique<Hub>(settings, site.clock(), launcher);
    hub->FormLoad();
    hub->WaitForCycle();
    form = std::make_unique<MainForm>(*hub, site.clock(), launcher, false);
    form->messageBox = [this](const QString& text, const QString& caption) {
      messages.push_back((caption + ": " + text).toStdString());
    };
    form->show();
    QApplication::setActiveWindow(form.get());
    return *form;
  }

  template <typename T = QWidget>
  T* Control(const char* name) {
    return form->findChild<T*>(name);
  }

  SiteFixture site;
  FakeProcessLauncher launcher;
  std::unique_ptr<Hub> hub;
  std::unique_ptr<MainForm> form;
  std::vector<std::string> messages;
};

}  // namespace grd::test
