// The main window as the loader's desk: message boxes, dialogs, the close question, the line
// lights and the waits on the event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <optional>
#include <string>
#include <vector>

#include "core/loader_state.h"
#include "shell/info_form.h"
#include "shell/progress_form.h"
#include "shell/romwell_form.h"
#include "shell/status_light.h"
#include "shell/terminal_view.h"
#include "testing/sim_port.h"
#include "testing/virtual_clock.h"
#include "window_test_support.h"

namespace romwell {
namespace {

using window_test::pressKey;
using window_test::waitUntil;

// What a message box showed the operator.
struct ShownBox {
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  Qt::TextFormat format;
};

// Ties one real main window to a simulated port and unit and to the two companion windows, and
// replaces what would stop a test run: running a dialog and ending the process. The window is
// declared after the port, state and companion windows whose addresses it is given, so it is
// destroyed before them.
class DeskTest : public testing::Test {
 protected:
  DeskTest() {
    // The unit sits on COM number 1, the number openPort() selects; the port itself stays closed
    // until a test calls that.
    port.attach(1, unit);
    form.setPort(&port);
    form.setLoaderState(&state);
    form.setCompanionWindows(&progress, &info);
    // Ending the process is only recorded, so control comes back to the test after a Yes.
    // Visibility is sampled inside the call because the tests check whether the window was hidden
    // before the end, not after it.
    form.setProcessEnder([this](int code) {
      endedWith = code;
      visibleWhenEnded = form.isVisible();
    });
  }

  // Every message box goes to `boxes` and is answered with `answer`.
  void answerBoxesWith(QMessageBox::StandardButton answer) {
    // The dialog is never run: the runner notes what it holds and returns the answer as its
    // result. The cast to a reference throws for a dialog of another kind, so tests of the file
    // and font dialogs install their own runner.
    form.setDialogRunner([this, answer](QDialog& dialog) {
      auto& box = dynamic_cast<QMessageBox&>(dialog);
      boxes.push_back({box.windowTitle(), box.text(), box.standardButtons(), box.textFormat()});
      return static_cast<int>(answer);
    });
  }
  void openPort() {
    port.setComNumber(1);
    port.setOpen(true);
  }
  StatusLight& light(const char* name) {
    // The name must be the object name of a light in the window, since the result is dereferenced
    // without a check.
    return *form.findChild<StatusLight*>(QString::fromLatin1(name));
  }

  // Declared before the unit and the port, which are both built on it. After unit.sendToHost() the
  // tests call runDue() so that the bytes arrive.
  sim::VirtualClock clock;
  sim::SimUnit unit{clock};
  sim::SimPort port{clock};
  LoaderState state;
  TProgressForm progress;
  TInfoForm info;
  TRomwellForm form;
  std::vector<ShownBox> boxes;
  // Empty means the process was never ended, which an exit code of 0 could not express.
  std::optional<int> endedWith;
  bool visibleWhenEnded = false;
};

// --- Messages ----------------------------------------------------------------------------------

TEST_F(DeskTest, MessageIsAModalBoxCaptionedRomwellWithOneOkButton) {
  answerBoxesWith(QMessageBox::Ok);
  form.showMessage("Error! Prompt not found.\rCheck the unit <COM1> & retry");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Romwell");
  // The carriage return in the message has become a line feed; the rest is unchanged.
  EXPECT_EQ(boxes[0].text, "Error! Prompt not found.\nCheck the unit <COM1> & retry");
  EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
  // As rich text, <COM1> could be taken for a tag and vanish from the message.
  EXPECT_EQ(boxes[0].format, Qt::PlainText);
}

// --- Closing -----------------------------------------------------------------------------------

TEST_F(DeskTest, CloseWhileNoTransferRunsIsAcceptedWithoutAQuestion) {
  // No would refuse the close, so a question asked by mistake shows up both in close() and in the
  // recorded boxes.
  answerBoxesWith(QMessageBox::No);
  form.show();
  state.UploadIdle = true;
  EXPECT_TRUE(form.close());
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(form.quitRequested());
  // An idle close only sets the quit request; the process ender is kept for a close during a
  // transfer.
  EXPECT_FALSE(endedWith.has_value());
}

TEST_F(DeskTest, CloseDuringATransferAsksAndNoLetsTheTransferGoOn) {
  answerBoxesWith(QMessageBox::No);
  form.show();
  state.UploadIdle = false;
  EXPECT_FALSE(form.close());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Loader GUI : Confirm Exit");
  EXPECT_EQ(boxes[0].text,
            "File upload in progress.\nAre you sure you want to cancel upload and exit the "
            "application?");
  EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.quitRequested());
  EXPECT_FALSE(endedWith.has_value());
}

TEST_F(DeskTest, YesDuringATransferHidesTheWindowAndEndsTheProcessAtOnce) {
  answerBoxesWith(QMessageBox::Yes);
  form.show();
  state.UploadIdle = false;
  // Goes in through the menu handler, where the neighbouring tests call close(): both ways must
  // reach the same question.
  form.ExitMenuClick();
  ASSERT_TRUE(endedWith.has_value());
  EXPECT_EQ(*endedWith, 0);
  EXPECT_FALSE(visibleWhenEnded);
  EXPECT_TRUE(form.quitRequested());
}

TEST_F(DeskTest, YesDuringAnUnattendedTransferKeepsTheWindowAndEndsWithAFailureCode) {
  answerBoxesWith(QMessageBox::Yes);
  form.show();
  state.UploadIdle = false;
  state.AutomaticMode = true;
  form.close();
  ASSERT_TRUE(endedWith.has_value());
  // With AutomaticMode set, the same Yes gives code 1 instead of 0 and leaves the window visible.
  EXPECT_EQ(*endedWith, 1);
  EXPECT_TRUE(visibleWhenEnded);
}

// Where a box was on the screen while the operator could see it.
struct BoxPlace {
  QRect frame;
  bool staysOnTop = false;
  int width = 0;
};

// Shows each dialog for real, records where it stood once exposed, and answers it.
BoxPlace showAndAnswer(QDialog& dialog) {
  dialog.show();
  // The native window handle is null until the dialog is first shown, and the frame's final place
  // is known only once the window system has exposed it.
  window_test::waitUntil(
      [&] { return dialog.windowHandle() != nullptr && dialog.windowHandle()->isExposed(); });
  BoxPlace place{dialog.frameGeometry(), dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint),
                 dialog.width()};
  dialog.hide();
  return place;
}

TEST_F(DeskTest, CloseQuestionStandsAboveAndClearOfTheWaitAndProgressWindows) {
  form.show();
  info.show();  // centred on the screen, where a box centred over the window would land
  progress.ShowProgressForm({"image.bin", 5000, 0x1234, "0x8000", 2});
  ASSERT_TRUE(waitUntil([&] { return info.windowHandle() && info.windowHandle()->isExposed(); }));
  state.UploadIdle = false;
  std::optional<BoxPlace> question;
  // This runner really shows the box, unlike answerBoxesWith(), because its place on the screen is
  // what is tested. Answering No keeps the main window open for the comparisons that follow.
  form.setDialogRunner([&](QDialog& dialog) {
    question = showAndAnswer(dialog);
    return static_cast<int>(QMessageBox::No);
  });
  form.close();
  ASSERT_TRUE(question.has_value());
  EXPECT_TRUE(question->staysOnTop);
  EXPECT_FALSE(question->frame.intersects(info.frameGeometry()))
      << "the wait window covers the question";
  EXPECT_FALSE(question->frame.intersects(progress.frameGeometry()))
      << "the progress window covers the question";
  // Moving the question clear of the other windows must not push any part of it off the usable
  // screen.
  EXPECT_TRUE(form.screen()->availableGeometry().contains(question->frame));
  progress.HideProgressForm();
}

TEST_F(DeskTest, MessageBeforeTheWindowShowsIsCentredOnTheScreenAndShowsItsCaption) {
  ASSERT_FALSE(form.isVisible());  // automatic mode: the window is displayed only at the end
  std::optional<BoxPlace> box;
  form.setDialogRunner([&](QDialog& dialog) {
    box = showAndAnswer(dialog);
    return static_cast<int>(QMessageBox::Ok);
  });
  form.showMessage("OK");
  ASSERT_TRUE(box.has_value());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The distance is the horizontal plus the vertical offset of the two centres: 5 across and 3
  // down gives 8 and passes, 5 and 4 gives 9 and fails.
  EXPECT_LE((box->frame.center() - screen.center()).manhattanLength(), 8)
      << "box " << box->frame.x() << "," << box->frame.y() << " " << box->frame.width() << "x"
      << box->frame.height() << " screen " << screen.width() << "x" << screen.height();
  EXPECT_TRUE(box->staysOnTop);
  // Wider than its caption, with room for the title bar's buttons.
  EXPECT_GT(box->width, QFontMetrics(QApplication::font()).horizontalAdvance("Romwell") + 60);
}

TEST_F(DeskTest, ExitMenuAsksTheWindowToClose) {
  form.show();
  // Triggering the action, rather than calling its handler, also tests that the menu entry is
  // connected.
  form.findChild<QAction*>("ExitMenu")->trigger();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.quitRequested());
}

// --- Waiting -------------------------------------------------------------------------------------

TEST_F(DeskTest, WaitReturnsWhenTheUnitAnswersBeforeTheDeadline) {
  openPort();
  port.holdListeners(true);  // as a prompt wait does: the bytes stay in the port
  // The timer can fire only while events are processed, so the byte arrives inside waitForPort(),
  // about 20 ms after it starts.
  QTimer::singleShot(20, [this] {
    unit.sendToHost(">");
    clock.runDue();
  });
  // A minute is far longer than the timer needs, so returning before the deadline shows that the
  // byte ended the wait and not the time.
  const std::int64_t deadline = form.nowMs() + 60'000;
  form.waitForPort(port, deadline);
  EXPECT_LT(form.nowMs(), deadline);
  // The wait only notices the byte; it must still be there for the caller to read.
  EXPECT_TRUE(port.charReady());
  port.holdListeners(false);
}

TEST_F(DeskTest, WaitReturnsAtTheDeadlineWhenNothingHappens) {
  openPort();
  const std::int64_t deadline = form.nowMs() + 30;
  form.waitForPort(port, deadline);
  // Nothing is sent and no close is asked for, so the wait must neither return early nor hang.
  EXPECT_GE(form.nowMs(), deadline);
}

TEST_F(DeskTest, AcceptedCloseEndsAWaitAndEveryLaterOne) {
  openPort();
  form.show();
  QTimer::singleShot(20, &form, [this] { form.close(); });
  const std::int64_t deadline = form.nowMs() + 60'000;
  form.waitForPort(port, deadline);
  EXPECT_TRUE(form.quitRequested());
  EXPECT_LT(form.nowMs(), deadline);
  const std::int64_t before = form.nowMs();
  // Nothing new happens during this second wait: the quit request that is still set must end it by
  // itself.
  form.waitForPort(port, before + 60'000);
  EXPECT_LT(form.nowMs(), before + 60'000);
}

TEST_F(DeskTest, NestedWaitsAreAllWokenByTheUnit) {
  openPort();
  port.holdListeners(true);
  std::int64_t innerReturned = 0;
  // The outer wait runs this handler about 10 ms in, and the handler starts a wait of its own. The
  // byte comes some 10 ms later and must end both: the inner one first, then the outer one, which
  // cannot return until this handler has.
  QTimer::singleShot(10, [&] {
    // A menu handler's exchange inside the outer wait.
    QTimer::singleShot(10, [this] {
      unit.sendToHost(">");
      clock.runDue();
    });
    form.waitForPort(port, form.nowMs() + 60'000);
    innerReturned = form.nowMs();
  });
  const std::int64_t deadline = form.nowMs() + 60'000;
  form.waitForPort(port, deadline);
  // Still 0 if the inner wait never ran or never came back.
  EXPECT_NE(innerReturned, 0);
  EXPECT_LT(form.nowMs(), deadline);
  port.holdListeners(false);
}

// --- Line lights -------------------------------------------------------------------------------

TEST_F(DeskTest, DataLightsFlashOnActivityAndGoOutAfterwards) {
  openPort();
  form.startMonitoring();
  unit.sendToHost("x");
  clock.runDue();
  // Checked with no turn of the event loop in between, so the arriving data itself must light it;
  // going out again may take time, hence the wait below.
  EXPECT_TRUE(light("ApdStatusLight3").isLit());  // RXD
  EXPECT_TRUE(waitUntil([&] { return !light("ApdStatusLight3").isLit(); }));
  pressKey(*form.terminal(), Qt::Key_A, "a");
  EXPECT_TRUE(light("ApdStatusLight4").isLit());  // TXD
  EXPECT_TRUE(waitUntil([&] { return !light("ApdStatusLight4").isLit(); }));
}

TEST_F(DeskTest, LineLightsFollowCtsAndDcd) {
  openPort();
  form.startMonitoring();
  EXPECT_TRUE(form.monitoring());
  EXPECT_TRUE(light("ApdStatusLight1").isLit());  // CTS asserted by the unit
  EXPECT_FALSE(light("ApdStatusLight2").isLit());
  unit.setCts(false);
  // A CTS change reaches the light at once, without waiting for the poll that DCD needs.
  EXPECT_FALSE(light("ApdStatusLight1").isLit());
  unit.dcd = true;  // no event for it: the poll finds it
  EXPECT_TRUE(waitUntil([&] { return light("ApdStatusLight2").isLit(); }));
  // The unit still asserts DCD here, so the light goes out because the port is closed.
  port.setOpen(false);
  EXPECT_TRUE(waitUntil([&] { return !light("ApdStatusLight2").isLit(); }));
}

// --- Companion windows, cursor, dialogs ---------------------------------------------------------

TEST_F(DeskTest, WaitAndProgressWindowsAreShownStepedAndHidden) {
  form.showInfoForm();
  EXPECT_TRUE(info.isVisible());
  form.showProgress({"fw.bin", 4500, 0xAB, "0x1000", 2});
  EXPECT_TRUE(progress.isVisible());
  form.stepProgress();
  EXPECT_EQ(progress.fileProgressBar()->value(), 1);
  form.hideProgress();
  form.hideInfoForm();
  EXPECT_FALSE(progress.isVisible());
  EXPECT_FALSE(info.isVisible());
  // Hiding also clears the one step made above, so the next upload starts from an empty bar.
  EXPECT_EQ(progress.fileProgressBar()->value(), 0);
}

TEST_F(DeskTest, BusyCursorIsSetOnceAndRestored) {
  form.setBusyCursor(true);
  // Qt keeps override cursors on a stack. If the second call pushed another one, the single call
  // with false would uncover the first and leave the wait cursor showing.
  form.setBusyCursor(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  form.setBusyCursor(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(DeskTest, ScriptDialogOpensInTheFolderWithTheScriptFilterFirst) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // The space in the file name must come back unchanged in the returned path.
  const std::string script = (folder.path() + "/a b.sld").toStdString();
  std::FILE* file = std::fopen(script.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);

  QStringList filters;
  QString directory;
  form.setDialogRunner([&](QDialog& dialog) {
    auto& files = dynamic_cast<QFileDialog&>(dialog);
    filters = files.nameFilters();
    directory = files.directory().absolutePath();
    // Stands in for the operator's choice: the selection is made on the dialog and Accepted is
    // returned without running it.
    files.selectFile(QString::fromStdString(script));
    return static_cast<int>(QDialog::Accepted);
  });
  EXPECT_EQ(form.askScriptFile(folder.path().toStdString()), script);
  EXPECT_EQ(filters, (QStringList{"Script files (*.sld)", "All files (*.*)"}));
  EXPECT_EQ(directory, folder.path());

  form.setDialogRunner([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
  // A cancelled dialog gives no value at all, not an empty path.
  EXPECT_EQ(form.askScriptFile(folder.path().toStdString()), std::nullopt);
}

TEST_F(DeskTest, FontDialogOpensOnTheTerminalsFaceAndOkWithoutAChangeChangesNothing) {
  form.show();
  const QFont before = form.terminal()->terminalFont();
  QFont offered;
  form.setDialogRunner([&](QDialog& dialog) {
    offered = dynamic_cast<QFontDialog&>(dialog).currentFont();
    return static_cast<int>(QDialog::Accepted);  // OK at once
  });
  form.TerminalFonts1Click();
  // The face the terminal shows, upright, not the family's first face ("Oblique").
  EXPECT_EQ(QFontInfo(offered).family(), QFontInfo(before).family());
  EXPECT_EQ(offered.style(), QFont::StyleNormal) << offered.styleName().toStdString();
  EXPECT_EQ(offered.weight(), QFontInfo(before).weight());
  // The fonts must be exactly equal. The dialog works in whole points, so applying its font after
  // an OK without a change could alter the terminal's size.
  EXPECT_EQ(form.terminal()->terminalFont(), before);
  EXPECT_FALSE(QFontInfo(form.terminal()->terminalFont()).italic());
  // A maximum of 0 means there is nothing to scroll to: the full width of the terminal still fits.
  EXPECT_EQ(form.terminal()->horizontalScrollBar()->maximum(), 0);
  EXPECT_FALSE(form.terminal()->horizontalScrollBar()->isVisible());
}

TEST_F(DeskTest, FontDialogStartsFromTheTerminalFontAndCancelChangesNothing) {
  const QFont before = form.terminal()->terminalFont();
  QFont offered;
  QFont chosen("DejaVu Serif");
  chosen.setPixelSize(17);
  form.setDialogRunner([&](QDialog& dialog) {
    auto& fonts = dynamic_cast<QFontDialog&>(dialog);
    offered = fonts.currentFont();
    fonts.setCurrentFont(chosen);  // the operator picks, then cancels
    return static_cast<int>(QDialog::Rejected);
  });
  form.TerminalFonts1Click();
  // The dialog works in whole points: the offered font is the terminal's, to the point.
  EXPECT_EQ(QFontInfo(offered).family(), QFontInfo(before).family());
  // Rounding to whole points can shift the size by a fraction, so anything within one point counts
  // as the same.
  EXPECT_NEAR(QFontInfo(offered).pointSizeF(), QFontInfo(before).pointSizeF(), 1.0);
  EXPECT_EQ(form.terminal()->terminalFont(), before);

  // The same choice as before, now accepted and started from the menu action: only the dialog's
  // result decides whether the font is applied.
  form.setDialogRunner([&](QDialog& dialog) {
    dynamic_cast<QFontDialog&>(dialog).setCurrentFont(chosen);
    return static_cast<int>(QDialog::Accepted);
  });
  form.findChild<QAction*>("TerminalFonts1")->trigger();
  // Compared with the family Qt resolves the request to, which is a substitute where DejaVu Serif
  // is not installed.
  EXPECT_EQ(form.terminal()->terminalFont().family(), QFontInfo(chosen).family());
}

TEST_F(DeskTest, FocusGoesToTheTerminal) {
  form.show();
  form.activateWindow();
  form.focusTerminal();
  // A widget has focus only once its window is active, and the window system may grant that later,
  // so the test waits for it.
  EXPECT_TRUE(waitUntil([&] { return form.terminal()->hasFocus(); }));
}

}  // namespace
}  // namespace romwell
