// The window tests run offscreen and under a decimal-comma locale, as a German desktop would
// start them: the application object takes the locale from the environment.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "ui/numeric_locale.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  QApplication app(argc, argv);
  grd::KeepNumbersOnCLocale();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
