// The desktop program keeps its link to a unit whose device goes away and comes back: the real
// port on the real romwell-unit's pseudo-terminal, which ends and is started again under the
// same link, as an unplugged USB adapter is plugged in again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness/unit_process.h"
#include "port/qt_com_port.h"
#include "shell/romwell_app.h"
#include "shell/status_light.h"
#include "shell/terminal_view.h"
#include "testing/settings_file.h"
#include "window_test_support.h"

namespace romwell {
namespace {

using window_test::pressKey;
using window_test::waitUntil;

constexpr int kSignalWaitMs = 10'000;

// The operator's settings: COM1 at 38400, prompts # and >, no automatic run.
std::string operatorSettings() {
  sim::SettingsFile file = sim::usual_settings();
  file.section = "[Port]";
  file.mode = "MANUAL";
  return file.text();
}

bool screenShows(const TerminalView& terminal, const QString& text) {
  for (int row = 0; row < TerminalView::kRows; ++row) {
    if (terminal.rowText(row).contains(text)) return true;
  }
  return false;
}

TEST(Reconnect, LostDeviceIsReportedAndReopenedWhenItComesBackUnderTheSameLink) {
  itest::TempDir dir;
  const auto link = dir.path() / "unit";
  itest::write_file(dir.path() / "LoaderDefault.ini", operatorSettings());
  auto unit = std::make_unique<itest::UnitProcess>(dir, std::vector<std::string>{}, link);
  ASSERT_TRUE(unit->ready()) << unit->error_text();

  QtComPort port{ComMap()
                     .with(1, link.string(), com_variable(1))
                     .with(2, (dir.path() / "no-such-com2").string(), com_variable(2))};
  RomwellApp::Options options;
  options.settingsPath = (dir.path() / "LoaderDefault.ini").string();
  options.autoAcceptMessages = true;
  RomwellApp app(port, options);
  app.FormShow();  // finds the unit on COM1
  ASSERT_TRUE(port.isOpen()) << app.form().statusText().toStdString();
  app.form().show();
  app.portWatch().start();
  TerminalView& terminal = *app.form().terminal();

  // Unplugged: the unit ends and its pseudo-terminal goes with it.
  ASSERT_TRUE(unit->stop(SIGTERM).has_value());
  unit.reset();
  const QString outcome = app.form().statusText();
  ASSERT_TRUE(waitUntil([&] { return app.form().connectionDetail().startsWith("Connection lost"); },
                        kSignalWaitMs))
      << app.form().connectionDetail().toStdString();
  EXPECT_EQ(app.form().connectionText(), "COM1: connection lost, waiting");
  EXPECT_TRUE(app.form().connectionDetail().contains(QString::fromStdString(link.string())))
      << "the whole text names the device";
  EXPECT_EQ(app.form().statusText(), outcome) << "the status text beside it stays";
  for (const char* name :
       {"ApdStatusLight1", "ApdStatusLight2", "ApdStatusLight3", "ApdStatusLight4"}) {
    EXPECT_FALSE(app.form().findChild<StatusLight*>(name)->isLit()) << name;
  }
  EXPECT_FALSE(port.isOpen());

  // Plugged in again: a new pseudo-terminal under the same link.
  unit = std::make_unique<itest::UnitProcess>(dir, std::vector<std::string>{}, link);
  ASSERT_TRUE(unit->ready()) << unit->error_text();
  ASSERT_TRUE(
      waitUntil([&] { return app.form().connectionDetail().startsWith("Connection restored"); },
                kSignalWaitMs))
      << app.form().connectionDetail().toStdString();
  EXPECT_EQ(app.form().statusText(), outcome);
  EXPECT_TRUE(port.isOpen());
  EXPECT_EQ(port.baud(), 38400);

  // The terminal talks to the unit again: what is typed comes back, then the prompt.
  ASSERT_FALSE(screenShows(terminal, "ver"));
  for (const char c : std::string("ver")) pressKey(terminal, Qt::Key_V, QString(QChar(c)));
  pressKey(terminal, Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_TRUE(waitUntil([&] { return screenShows(terminal, "ver") && screenShows(terminal, "#"); },
                        kSignalWaitMs))
      << terminal.rowText(0).toStdString();
}

TEST(Reconnect, NothingIsReopenedWhileTheProgramIsBusy) {
  itest::TempDir dir;
  const auto link = dir.path() / "unit";
  auto unit = std::make_unique<itest::UnitProcess>(dir, std::vector<std::string>{}, link);
  ASSERT_TRUE(unit->ready()) << unit->error_text();
  QtComPort port{ComMap().with(1, link.string(), com_variable(1))};
  port.setComNumber(1);
  port.setOpen(true);
  bool busy = true;
  PortWatch watch(port);
  watch.setBusyCheck([&] { return busy; });
  int lost = 0;
  int restored = 0;
  QObject::connect(&watch, &PortWatch::lost, [&] { ++lost; });
  QObject::connect(&watch, &PortWatch::restored, [&] { ++restored; });

  ASSERT_TRUE(unit->stop(SIGTERM).has_value());
  ASSERT_TRUE(waitUntil([&] { return !port.lostReason().empty(); }, kSignalWaitMs));
  unit = std::make_unique<itest::UnitProcess>(dir, std::vector<std::string>{}, link);
  ASSERT_TRUE(unit->ready());
  watch.look();
  watch.look();
  EXPECT_EQ(lost, 0) << "a running script reports the lost port itself";
  EXPECT_FALSE(port.isOpen()) << "reopened under a running script";

  busy = false;
  watch.look();  // notices the loss
  EXPECT_EQ(lost, 1);
  watch.look();  // the device is there: opened again
  EXPECT_EQ(restored, 1);
  EXPECT_TRUE(port.isOpen());
}

}  // namespace
}  // namespace romwell
