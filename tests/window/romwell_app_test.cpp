// The desktop program as a whole against a simulated unit: the wiring of the buttons and menus
// to the loader, the start-up sequence, the unattended run with its exit statuses, and a close
// while a script runs.
#include "shell/romwell_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

#include "script/script_reader.h"
#include "shell/first_start.h"
#include "shell/terminal_view.h"
#include "testing/settings_file.h"
#include "testing/sim_port.h"
#include "testing/temp_folder.h"
#include "testing/virtual_clock.h"
#include "window_test_support.h"

namespace romwell {
namespace {

using window_test::waitUntil;

constexpr char kSuccessStatus[] = "SUCCESS. Reading script file complete";
// A program that fails to end is ended with this status after a while, so that the fault shows
// as a wrong status rather than a hung test.
constexpr int kNeverEnded = 99;
// This is real time, not the virtual clock's, and is reached only when a run hangs.
constexpr int kNeverEndedAfterMs = 60'000;

// A settings file with the fields given and the line parameters of a unit at 38400 8N1.
std::string settings(sim::SettingsFile file) {
  // The section and the four line parameters are overwritten whatever the caller gave; the other
  // fields pass through. The struct is taken by value, so the caller's copy is untouched.
  file.section = "[Settings]";
  file.baud = "38400";
  file.dataBits = "8";
  file.parity = "0";
  file.stopBits = "1";
  return file.text();
}

// A port whose baud rate cannot be set: the error escapes the Baud handler.
class StubbornPort : public sim::SimPort {
 public:
  using SimPort::SimPort;
  // Off at first, so the program can be created normally and a test turns the refusal on just
  // before the action it is about.
  bool refuseBaud = false;
  void setBaud(int baud) override {
    // Thrown before the base class is called, so the simulated port keeps its old rate.
    if (refuseBaud) throw PortError("The port refused the baud rate.");
    SimPort::setBaud(baud);
  }
};

class RomwellAppTest : public testing::Test {
 protected:
  RomwellAppTest() {
    // The unit sits on COM 1 and nothing is attached to COM 2, which the Com2 menu row relies on
    // for its failure.
    port.attach(1, unit);
    unit.behaveAsLoader();
    // The unit's answers are due on the virtual clock; the program waits in real time.
    pump.setInterval(1);
    // A QTimer fires only while an event loop runs, so the unit's answers arrive when the program
    // waits in one, nested loops included.
    QObject::connect(&pump, &QTimer::timeout, [this] { clock.runDue(); });
    pump.start();
  }

  // Creates the program with this settings file (none: no file at all).
  RomwellApp& start(std::optional<std::string> ini, bool explainFirstStart = false) {
    if (ini) folder.write("LoaderDefault.ini", *ini);
    RomwellApp::Options options;
    options.settingsPath = folder.file("LoaderDefault.ini");
    options.explainFirstStart = explainFirstStart;
    options.splashSleeper = [](int) {};
    app.emplace(port, options);
    app->setLoopEnder([this](int status) { endedWith = status; });
    app->form().setDialogRunner([this](QDialog& dialog) { return operatorAnswers(dialog); });
    return *app;
  }

  // Ends exec() with kNeverEnded if the program does not end by itself (the timer dies with
  // the test).
  void end_a_hung_program() {
    safety.setSingleShot(true);
    // exec() returns the value given to exit(), so a hung run shows up as 99 where the test
    // expects 0.
    QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(kNeverEnded); });
    safety.start(kNeverEndedAfterMs);
  }

  int operatorAnswers(QDialog& dialog) {
    if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
      // No choice set stands for an operator who cancels the file dialog.
      if (!scriptChoice) return QDialog::Rejected;
      files->selectFile(QString::fromStdString(*scriptChoice));
      return QDialog::Accepted;
    }
    // The cast to a reference throws std::bad_cast for any other kind of dialog, so an unexpected
    // one is not answered as if it were a message box.
    auto& box = dynamic_cast<QMessageBox&>(dialog);
    messages.push_back(box.text().toStdString());
    // Runs while the program is still inside the dialog call, which lets a test look at the
    // windows in the middle of a script.
    if (onMessage) onMessage(messages.back());
    return QMessageBox::Ok;
  }

  void trigger(const char* item) {
    QAction* action = app->form().findChild<QAction*>(QString::fromLatin1(item));
    // A fatal assertion leaves only this helper, which must return void for it; the calling test
    // carries on with its own checks.
    ASSERT_NE(action, nullptr) << item;
    action->trigger();
  }
  QString label(const char* name) {
    // The name must be that of a label in the main form.
    return app->form().findChild<QLabel*>(QString::fromLatin1(name))->text();
  }

  sim::TempFolder folder;
  // The order of these members matters: the unit and the port are constructed from the clock, and
  // the program from the port. Destruction runs in reverse, so the program goes before the port,
  // and the pump before the clock its callback uses.
  sim::VirtualClock clock;
  sim::SimUnit unit{clock};
  StubbornPort port{clock};
  QTimer pump;
  QTimer safety;
  // Optional so that a test can prepare the unit, the files and the settings before the program
  // exists.
  std::optional<RomwellApp> app;
  std::optional<std::string> scriptChoice;
  std::vector<std::string> messages;
  std::function<void(const std::string&)> onMessage;
  // Stays empty until the program asks to end, which keeps "not ended" apart from "ended with 0".
  std::optional<int> endedWith;
};

// --- Wiring ----------------------------------------------------------------------------------

struct MenuRow {
  const char* name;
  const char* item;
  const char* status;
  const char* comLabel;
  bool buttonsEnabled;
  const char* message;  // nullptr: none
};
void PrintTo(const MenuRow& row, std::ostream* os) {
  *os << row.name;
}

class MenuWiringTest : public RomwellAppTest, public testing::WithParamInterface<MenuRow> {};

// No settings file is written, so these rows run on the program's own defaults.
TEST_P(MenuWiringTest, MenuItemRunsItsLoaderHandler) {
  const MenuRow& row = GetParam();
  start(std::nullopt);
  app->form().disable_btns();  // so that enabling shows too
  trigger(row.item);
  EXPECT_EQ(app->form().statusText().toStdString(), row.status);
  EXPECT_EQ(label("ComNumberLabel").toStdString(), row.comLabel);
  EXPECT_EQ(app->form().buttonsEnabled(), row.buttonsEnabled);
  if (row.message != nullptr) {
    // Comparing the whole vector also catches a message that is shown twice.
    EXPECT_EQ(messages, std::vector<std::string>{row.message});
  } else {
    EXPECT_TRUE(messages.empty());
  }
}

// A failed COM 2 still expects the label "1" and enabled buttons, so the operator can go on and
// choose another port. Only the None row leaves the buttons as disable_btns() set them.
INSTANTIATE_TEST_SUITE_P(
    Items, MenuWiringTest,
    testing::Values(
        MenuRow{"None", "NoneMenu", "Note: Last successful COM port used is: Never", "None", false,
                nullptr},
        MenuRow{"Com1", "COM1Menu", "Established communication on COM 1", "1", true, nullptr},
        MenuRow{"Com2", "COM2Menu",
                "Unable to open Hardware thru COM ports. Select new COM port/check RS232 "
                "connection before proceeding",
                "1", true,
                "Error! Cannot establish communication using COM 2. Please check RS232 "
                "connection"},
        MenuRow{"Search", "SearchAllMenu", "Established communication on COM 1", "1", true,
                nullptr}),
    [](const testing::TestParamInfo<MenuRow>& info) { return std::string(info.param.name); });

TEST_F(RomwellAppTest, EachBaudItemSetsItsRateOnThePortAndTheLabel) {
  start(std::nullopt);
  for (const char* item : {"N12001", "N24001", "N96001", "N192001", "N384001", "N576001"}) {
    trigger(item);
    // Skips the leading N and drops the final 1 of the item's name: "N192001" becomes "192001" and
    // then "19200".
    const QString rate = QString::fromLatin1(item + 1).chopped(1);
    EXPECT_EQ(port.baud(), rate.toInt()) << item;
    EXPECT_EQ(label("ComBaudLabel"), rate) << item;
  }
}

TEST_F(RomwellAppTest, ScriptButtonRunsTheChosenScript) {
  start(std::nullopt);
  trigger("COM1Menu");
  scriptChoice = folder.write("hello.sld", "_SC \"hello\"\n");
  // Choosing COM 1 has already sent a probe to the unit; clearing it leaves only what the script
  // sends.
  unit.clearRecord();
  // click() returns when the handler does, so the file dialog has been answered and the script has
  // finished before the next line.
  app->form().pickButton()->click();
  EXPECT_EQ(unit.received(), "hello\r");
  EXPECT_EQ(app->form().statusText(), kSuccessStatus);
  EXPECT_TRUE(messages.empty());
}

TEST_F(RomwellAppTest, HiddenUploadButtonStartsATransfer) {
  start(std::nullopt);
  // Set to 0 so that the 1 checked below can only come from the click.
  app->state().CancelRequested = 0;
  app->form().uploadButton()->click();  // no port open: the transfer fails at once
  EXPECT_EQ(app->state().CancelRequested, 1);
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(RomwellAppTest, AnErrorEscapingAHandlerIsShownInARomwellBox) {
  start(std::nullopt);
  QString title;
  // Takes the place of the runner set by start(), because this test also needs the box's title.
  app->form().setDialogRunner([&](QDialog& dialog) {
    title = dialog.windowTitle();
    messages.push_back(dynamic_cast<QMessageBox&>(dialog).text().toStdString());
    return static_cast<int>(QMessageBox::Ok);
  });
  // Turned on after start(), so only the menu item's call to setBaud() fails.
  port.refuseBaud = true;
  trigger("N96001");
  EXPECT_EQ(messages, std::vector<std::string>{"The port refused the baud rate."});
  EXPECT_EQ(title, "Romwell");
}

// --- Start-up --------------------------------------------------------------------------------

TEST_F(RomwellAppTest, StartUpReadsTheSettingsBeforeLookingForTheUnitAndHidesTheSplash) {
  // The unit only knows the prompts of the settings file: finding it proves their order.
  unit.behaveAsLoader({.primary = "ok#", .secondary = "ok>"});
  start(settings({.port = "1",
                  .primaryPrompt = "ok#",
                  .secondaryPrompt = "ok>",
                  .textColour = "2",
                  .branding = "0"}));
  // The splash is up as soon as the program is created; FormShow() below has to take it down
  // again.
  EXPECT_TRUE(app->splashForm().isVisible()) << "the first branding shows the splash";
  app->FormShow();
  EXPECT_EQ(label("VersionLabel"), "Version : 1.01");
  EXPECT_EQ(app->form().statusText(), "Established communication on COM 1");
  // One carriage return means one probe: trying further ports or repeating the probe would have
  // left more in the record.
  EXPECT_EQ(unit.received(), "\r") << "the configured port answered the first probe";
  EXPECT_TRUE(port.isOpen());
  EXPECT_TRUE(app->form().monitoring());
  EXPECT_FALSE(app->splashForm().isVisible());
  EXPECT_FALSE(app->form().isVisible()) << "start-up runs before the window is displayed";
  // This timer ends the program after an unattended run, so it must stay off when an operator is
  // at work.
  EXPECT_FALSE(app->justUploadTimer().isActive());
  EXPECT_TRUE(messages.empty());

  // The focus given before the first display is where the operator starts typing.
  app->form().show();
  app->form().activateWindow();
  // Window activation and focus arrive through the event loop, so the check has to wait for them.
  EXPECT_TRUE(waitUntil([&] { return app->form().terminal()->hasFocus(); }));
}

TEST_F(RomwellAppTest, StartUpWithoutAUnitOpensTheConfiguredPortBlindly) {
  // A silent unit can be opened but never answers the probe, so an open port at the end shows that
  // it was opened without an answer.
  unit.behaveAsLoader({.silent = true});
  start(settings({.port = "1", .primaryPrompt = "#", .secondaryPrompt = ">"}));
  app->FormShow();
  EXPECT_TRUE(port.isOpen());
  EXPECT_EQ(app->form().statusText().toStdString(),
            "Error opening Hardware via COM ports. Select new COM port/check RS232 connection "
            "before proceeding");
  EXPECT_EQ(label("ComNumberLabel"), "1");
  // An interactive start reports the failure only in the status line; the unattended NoPortOpen
  // row below expects a message box for it.
  EXPECT_TRUE(messages.empty());
}

// A start without a settings file, as a double-click on Windows makes it: one message says where
// the file goes and how the port is chosen, and no note of a port that will not open comes
// before or after it. With the file, or where the program is not asked to explain, the start is
// as it always was.
TEST_F(RomwellAppTest, FirstStartWithoutSettingsSaysWhatToDoInsteadOfThePortNotes) {
  unit.busy = true;  // COM1 will not open: without the explanation, a note says so
  start(std::nullopt, true);
  app->FormShow();
  ASSERT_EQ(messages.size(), 1u) << (messages.empty() ? "" : messages.back());
  const std::string& text = messages.front();
  EXPECT_NE(text.find("found no settings file"), std::string::npos) << text;
  EXPECT_NE(text.find(folder.file("LoaderDefault.ini")), std::string::npos) << "where it goes";
  EXPECT_NE(text.find("Ports (COM & LPT)"), std::string::npos) << "how the port is found";
  EXPECT_NE(text.find("ComPort="), std::string::npos) << "what to set";
  EXPECT_EQ(text.find("not responding"), std::string::npos);
  EXPECT_TRUE(app->form().monitoring());

  // The same start without the explanation: the port's note, as before.
  app.reset();
  messages.clear();
  start(std::nullopt, false);
  app->FormShow();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages.front().find("not responding"), std::string::npos) << messages.front();
}

TEST_F(RomwellAppTest, FirstStartExplanationIsNotShownWhenTheSettingsFileIsThere) {
  start(settings({.port = "1", .primaryPrompt = "#", .secondaryPrompt = ">"}), true);
  app->FormShow();
  EXPECT_EQ(app->form().statusText(), "Established communication on COM 1");
  EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST(FirstStartText, namesTheFileTheExampleAndThePort) {
  const std::string text =
      first_start_text("C:\\Users\\op\\LoaderDefault.ini", "C:\\Program Files\\Romwell\\example\\LoaderDefault.ini");
  EXPECT_NE(text.find("C:\\Users\\op\\LoaderDefault.ini"), std::string::npos) << text;
  EXPECT_NE(text.find("copy the example C:\\Program Files\\Romwell\\example\\LoaderDefault.ini"),
            std::string::npos)
      << text;
  const std::string without = first_start_text("/x/LoaderDefault.ini", "");
  EXPECT_NE(without.find("put a LoaderDefault.ini there"), std::string::npos) << without;
  EXPECT_EQ(without.find("example"), std::string::npos) << without;
}

// --- Unattended run --------------------------------------------------------------------------

TEST_F(RomwellAppTest, UnattendedRunDisablesTheHiddenWindowShowsTheWaitWindowAndEndsWithZero) {
  // The _DM line opens a message box between the two sends, which gives onMessage a moment in the
  // middle of the run.
  const std::string script = folder.write("auto.sld", "_SC \"a\"\n_DM \"halfway\"\n_SC \"b\"\n");
  start(settings({.port = "1",
                  .autoScript = script,
                  .mode = "AUTOMATIC",
                  .primaryPrompt = "#",
                  .secondaryPrompt = ">"}));
  // These start as the opposite of what is expected, so the checks fail if the callback never
  // runs.
  bool enabledDuringRun = true;
  bool shownDuringRun = true;
  QString waitText;
  bool waitShown = false;
  onMessage = [&](const std::string&) {
    enabledDuringRun = app->form().isEnabled();
    shownDuringRun = app->form().isVisible();
    waitShown = app->infoForm().isVisible();
    waitText = app->infoForm().labelText();
  };
  app->FormShow();
  // Fatal, because the values captured in the callback mean nothing unless this one message
  // appeared.
  ASSERT_EQ(messages, std::vector<std::string>{"halfway"});
  EXPECT_FALSE(enabledDuringRun);
  EXPECT_FALSE(shownDuringRun);
  EXPECT_TRUE(waitShown);
  EXPECT_EQ(waitText, "Uploading file(s). Please wait....");
  // The first carriage return is the start-up probe, followed by "a" and "b", each ended by its
  // own; _DM sends nothing to the unit.
  EXPECT_EQ(unit.received(), "\ra\rb\r");
  EXPECT_EQ(app->form().statusText(), kSuccessStatus);
  EXPECT_TRUE(app->form().isEnabled());
  EXPECT_FALSE(app->infoForm().isVisible());

  // JustUploadTimer ends the program once control is back in the event loop.
  EXPECT_FALSE(endedWith.has_value());
  ASSERT_TRUE(app->justUploadTimer().isActive());
  // Shown on purpose: start-up left the window hidden, so the last check would otherwise hold
  // without the program doing anything.
  app->form().show();
  EXPECT_TRUE(waitUntil([&] { return endedWith.has_value(); }));
  // An empty optional never equals 0, so this also requires that an end was asked for.
  EXPECT_EQ(endedWith, 0);
  EXPECT_FALSE(app->form().isVisible());
}

struct UnattendedRow {
  const char* name;
  bool unitAnswers;
  std::optional<std::string> script;  // nothing: the named script does not exist
  int status;
  // Only the beginning of the message, as the rest may vary, for instance with the script's path.
  const char* message;
};
void PrintTo(const UnattendedRow& row, std::ostream* os) {
  *os << row.name;
}

class UnattendedStatusTest : public RomwellAppTest,
                             public testing::WithParamInterface<UnattendedRow> {};

TEST_P(UnattendedStatusTest, ExitStatusTellsHowTheRunWent) {
  const UnattendedRow& row = GetParam();
  if (!row.unitAnswers) unit.behaveAsLoader({.silent = true});
  const std::string script =
      row.script ? folder.write("auto.sld", *row.script) : folder.file("absent.sld");
  start(settings({.port = "1",
                  .autoScript = script,
                  .mode = "AUTOMATIC",
                  .primaryPrompt = "#",
                  .secondaryPrompt = ">"}));
  app->FormShow();
  EXPECT_EQ(app->exitStatus(), row.status);
  // Fatal, since the next line reads messages[0].
  ASSERT_EQ(messages.size(), 1u);
  // rfind() with position 0 can match only at the very start, so this is a "starts with" check.
  EXPECT_EQ(messages[0].rfind(row.message, 0), 0u) << messages[0];
  EXPECT_TRUE(app->justUploadTimer().isActive()) << "the program ends by itself";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, UnattendedStatusTest,
    testing::Values(UnattendedRow{"NoPortOpen", false, "_SC \"x\"\n", RomwellApp::kExitNoPort,
                                  "Error!! COM port communication failed. Please check RS232 "
                                  "connection/INI settings. Exiting application"},
                    UnattendedRow{"ScriptMissing", true, std::nullopt,
                                  RomwellApp::kExitScriptFailed, "Error opening file "},
                    UnattendedRow{"ScriptStops", true,
                                  "_SC \"x\"\n_SC \"" + std::string(200, 'y') + "\"\n_SC \"z\"\n",
                                  RomwellApp::kExitScriptFailed,
                                  "Error! Script line 2 is longer than 199 characters"}),
    [](const testing::TestParamInfo<UnattendedRow>& info) { return std::string(info.param.name); });

TEST_F(RomwellAppTest, WholeUnattendedRunReturnsItsStatusFromExec) {
  folder.write("auto.sld", "_SC \"x\"\n");
  start(settings({.port = "1",
                  .autoScript = folder.file("auto.sld"),
                  .mode = "AUTOMATIC",
                  .primaryPrompt = "#"}));
  // exec() runs a real event loop here, so the ender must leave it; the recording one from start()
  // would let it run until the safety timer.
  app->setLoopEnder([](int status) { QCoreApplication::exit(status); });
  end_a_hung_program();
  EXPECT_EQ(app->exec(), 0);
  EXPECT_EQ(unit.received(), "\rx\r");
  EXPECT_FALSE(app->form().isVisible());
}

// --- Closing while a script runs -------------------------------------------------------------

// A unit that answers the probe but never enters loader mode: _TC waits, then climbs the
// loader-mode ladder for many seconds unless something stops it.
constexpr char kWaitingScript[] = "_TC \"^M\"\n_SC \"after\"\n";

TEST_F(RomwellAppTest, CloseDuringAScriptStopsItAtItsWaitQuietly) {
  unit.behaveAsLoader({.entersLoaderMode = false});
  start(settings({.port = "1", .primaryPrompt = "#", .secondaryPrompt = ">"}));
  app->FormShow();
  app->form().show();
  // run_script() is called directly, without the button and its file dialog, so the path is put
  // into the state by hand.
  app->state().ScriptPath = folder.write("wait.sld", kWaitingScript);
  unit.clearRecord();
  // The script keeps run_script() from returning, so the close is scheduled beforehand and arrives
  // through the event loop in which the script waits.
  QTimer::singleShot(400, &app->form(), [this] { app->form().close(); });
  const ScriptOutcome outcome = run_script(app->loader());
  EXPECT_EQ(outcome, ScriptOutcome::Interrupted);
  // The record was cleared after start-up, so this carriage return is the one sent by _TC; the
  // text of the second line never follows.
  EXPECT_EQ(unit.received(), "\r") << "nothing is sent after the close";
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(app->form().statusText(), " ");
  EXPECT_EQ(endedWith, 0) << "an interactive run ends well";
}

TEST_F(RomwellAppTest, ProgramEndsAfterACloseDuringAScriptStartedFromTheButton) {
  unit.behaveAsLoader({.entersLoaderMode = false});
  start(settings({.port = "1", .primaryPrompt = "#", .secondaryPrompt = ">"}));
  app->setLoopEnder([](int status) { QCoreApplication::exit(status); });
  scriptChoice = folder.write("wait.sld", kWaitingScript);
  // Once the program is up: the operator starts the script, and closes the window while the
  // script waits for the unit (inside a nested event loop).
  QTimer::singleShot(0, &app->form(), [this] {
    QTimer::singleShot(400, &app->form(), [this] { app->form().close(); });
    app->form().pickButton()->click();
  });
  end_a_hung_program();
  // The close comes while the script's nested loop runs inside exec(), and the program must still
  // leave both; 99 would mean that it did not.
  EXPECT_EQ(app->exec(), 0);
  // The start-up probe is still in the record here, so the test searches for text that must be
  // absent instead of comparing the whole.
  EXPECT_EQ(unit.received().find("after"), std::string::npos);
  EXPECT_EQ(unit.received().find("LOADR"), std::string::npos);
  EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace romwell
