// The main window: its layout, menus and terminal look, and the keyboard path to the unit.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QCloseEvent>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "core/loader_state.h"
#include "shell/elided_label.h"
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

class MainWindowTest : public testing::Test {
 protected:
  MainWindowTest() {
    port.attach(1, unit);
    form.setPort(&port);
    form.setLoaderState(&state);
    form.setCompanionWindows(&progress, &info);
  }

  template <typename T = QWidget>
  T* child(const char* name) {
    T* found = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  void openPort() {
    port.setComNumber(1);
    port.setOpen(true);
  }

  sim::VirtualClock clock;
  sim::SimUnit unit{clock};
  sim::SimPort port{clock};
  LoaderState state;
  TProgressForm progress;
  TInfoForm info;
  TRomwellForm form;
};

// --- Layout ----------------------------------------------------------------------------------

struct Placement {
  const char* name;
  QRect geometry;
};
void PrintTo(const Placement& row, std::ostream* os) {
  *os << row.name;
}

class MainWindowPlacementTest : public MainWindowTest,
                                public testing::WithParamInterface<Placement> {};

TEST_P(MainWindowPlacementTest, ComponentSitsWhereItWasDesigned) {
  const QWidget* widget = child(GetParam().name);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->geometry(), GetParam().geometry);
}

INSTANTIATE_TEST_SUITE_P(Components, MainWindowPlacementTest,
                         testing::Values(Placement{"Label1", {208, 8, 122, 20}},
                                         Placement{"PickButton", {40, 38, 176, 25}},
                                         Placement{"RS232GroupBox", {37, 72, 444, 42}},
                                         Placement{"AdTerminal1", {16, 120, 497, 273}},
                                         Placement{"InfoStatusBar", {0, 397, 527, 19}},
                                         Placement{"ApdStatusLight4", {75, 19, 10, 10}},
                                         Placement{"ApdStatusLight3", {128, 19, 10, 10}},
                                         Placement{"ApdStatusLight2", {179, 19, 10, 10}},
                                         Placement{"ApdStatusLight1", {236, 19, 10, 10}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, ClientAreaIsFixedAt527By416WithMinimiseButNoMaximise) {
  EXPECT_EQ(form.clientHeight(), 416);
  EXPECT_EQ(form.centralWidget()->width(), 527);
  EXPECT_EQ(form.minimumSize(), form.maximumSize());
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form.windowTitle(), "Quillon Inc. :- Romwell");
}

TEST_F(MainWindowTest, ShowsTheDesignedTextsAndHidesTheUploadButtonAndCheckBox) {
  const struct {
    const char* name;
    const char* text;
  } labels[] = {{"Label1", "ROMWELL"}, {"VersionLabel", "Version : "},
                {"Label5", "TXD"},     {"Label4", "RXD"},
                {"Label3", "DCD"},     {"Label2", "CTS"},
                {"Label6", "COM:"},    {"ComNumberLabel", "None"},
                {"Label7", "Baud:"},   {"ComBaudLabel", "38400"}};
  for (const auto& label : labels) {
    const auto* widget = child<QLabel>(label.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->text(), label.text) << label.name;
  }
  const auto* title = child<QLabel>("Label1");
  // The designed face where it is installed, else a stand-in named by its real family (so what
  // is measured is what is drawn), at most a few pixels below the designed height.
  EXPECT_TRUE(QFontInfo(title->font()).family().startsWith(title->font().family()))
      << title->font().family().toStdString();
  EXPECT_LE(title->font().pixelSize(), 15);
  EXPECT_GE(title->font().pixelSize(), 12);
  EXPECT_TRUE(title->alignment() & Qt::AlignHCenter);
  EXPECT_EQ(child<QPushButton>("PickButton")->text(), "Open script file to read and upload");
  EXPECT_EQ(child<QGroupBox>("RS232GroupBox")->title(), "RS-232");
  EXPECT_EQ(form.statusText(), "Info");
  EXPECT_TRUE(child("UploadButton")->isHidden());
  EXPECT_TRUE(child("ComCheckBox")->isHidden());
  for (const char* light :
       {"ApdStatusLight1", "ApdStatusLight2", "ApdStatusLight3", "ApdStatusLight4"}) {
    EXPECT_FALSE(child<StatusLight>(light)->isLit()) << light;
  }
}

TEST_F(MainWindowTest, LabelsAndStatusTakeTheLoadersTexts) {
  form.setVersionText("Version : 1.01");
  form.setComNumberLabel("2");
  form.setComBaudLabel("9600");
  form.setStatusText("Connected to COM 2 <ok> & ready");
  EXPECT_EQ(child<QLabel>("VersionLabel")->text(), "Version : 1.01");
  EXPECT_GE(child<QLabel>("VersionLabel")->width(), 44);
  EXPECT_EQ(child<QLabel>("ComNumberLabel")->text(), "2");
  EXPECT_EQ(child<QLabel>("ComBaudLabel")->text(), "9600");
  EXPECT_EQ(form.statusText(), "Connected to COM 2 <ok> & ready");
}

// --- Menus -----------------------------------------------------------------------------------

// A caption as the menu shows it: a mnemonic's '&' marks the next letter and is not shown;
// "&&" shows one '&'.
QString shownCaption(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// "caption [objectName]" per item, indented by depth; separators as "-"; hidden items marked.
void describeMenu(const QList<QAction*>& actions, const std::string& indent,
                  std::vector<std::string>& out) {
  for (const QAction* action : actions) {
    if (action->isSeparator()) {
      out.push_back(indent + "-");
      continue;
    }
    std::string line = indent + shownCaption(action->text()).toStdString() + " [" +
                       action->objectName().toStdString() + "]";
    if (!action->isVisible()) line += " hidden";
    if (action->isCheckable()) line += action->isChecked() ? " checked" : " unchecked";
    out.push_back(line);
    if (action->menu() != nullptr) describeMenu(action->menu()->actions(), indent + "  ", out);
  }
}

TEST_F(MainWindowTest, MenuTreeHasTheDesignedItemsInOrder) {
  std::vector<std::string> tree;
  describeMenu(form.menuBar()->actions(), "", tree);
  const std::vector<std::string> expected = {
      "Exit [ExitMenu]",
      "RS232 Config [ConfigMenu]",
      "  COM Port [COMPortMenu]",
      "    None [NoneMenu]",
      "    COM1 [COM1Menu]",
      "    COM2 [COM2Menu]",
      "    -",
      "    Search [SearchAllMenu]",
      "  Baud [Baud1]",
      "    1200 [N12001]",
      "    2400 [N24001]",
      "    9600 [N96001]",
      "    19200 [N192001]",
      "    38400 [N384001]",
      "    57600 [N576001]",
      "Terminal [Terminal1]",
      "  Visible [VisibleMenu] checked",
      "  Background Color [BackgroundColor1]",
      "    Black [BackBlackMenu]",
      "    Red [BackRedMenu]",
      "    Green [BackGreenMenu]",
      "    Blue [BackBlueMenu]",
      "    White [BackWhiteMenu]",
      "    -",
      "    Default [BackDefaultMenu]",
      "  Text Color [ForegroundColor1] hidden",
      "    Black [TextBlackMenu]",
      "    Red [TextRedMenu]",
      "    Green [TextGreenMenu]",
      "    Blue [TextBlueMenu]",
      "    White [TextWhiteMenu]",
      "    -",
      "    Default [TextDefaultMenu]",
      "  Terminal Fonts... [TerminalFonts1]",
  };
  EXPECT_EQ(tree, expected);
  EXPECT_EQ(form.searchAllMenu()->statusTip(),
            "Look for prompt defined in INI file on COM 1 and COM 2");
}

TEST_F(MainWindowTest, EachMenuIsReachedWithAltAndTheFirstLetterOfItsCaption) {
  struct Mnemonic {
    const char* name;
    const char* caption;
    QKeySequence keys;
  };
  // Exit is an item of the bar, not a menu: a mnemonic would quit in one key. It has none.
  const Mnemonic rows[] = {{"ExitMenu", "Exit", QKeySequence()},
                           {"ConfigMenu", "RS232 Config", QKeySequence(Qt::ALT | Qt::Key_R)},
                           {"Terminal1", "Terminal", QKeySequence(Qt::ALT | Qt::Key_T)}};
  const QList<QAction*> bar = form.menuBar()->actions();
  ASSERT_EQ(bar.size(), 3);
  for (int i = 0; i < 3; ++i) {
    const QAction* action = bar[i];
    EXPECT_EQ(action->objectName(), rows[i].name);
    EXPECT_EQ(QKeySequence::mnemonic(action->text()), rows[i].keys) << rows[i].name;
    EXPECT_EQ(shownCaption(action->text()), rows[i].caption);
  }
  // No item inside the menus gets a mnemonic: their captions are exactly as designed.
  for (const QAction* top : bar) {
    if (top->menu() == nullptr) continue;
    for (const QAction* item : top->menu()->findChildren<QAction*>()) {
      if (item == top) continue;  // a menu owns the action that opens it
      EXPECT_FALSE(item->text().contains('&')) << item->text().toStdString();
    }
  }
}

// The keyboard on the bar as an operator uses it, keys delivered as the window system delivers
// them (so mnemonics and shortcuts see them): Alt+E quits nothing; F10 or Alt alone reach Exit
// on the bar, the arrows move along it, Escape leaves it with the keyboard back in the terminal.
class MenuBarKeysTest : public MainWindowTest {
 protected:
  MenuBarKeysTest() {
    connect_ = QObject::connect(&form, &TRomwellForm::closed, [this] { ++closes; });
    form.show();
    QApplication::setActiveWindow(&form);
    form.terminal()->setFocus();
  }
  ~MenuBarKeysTest() override { QObject::disconnect(connect_); }
  QWidget* keyboard() const {
    QWidget* popup = QApplication::activePopupWidget();
    return popup != nullptr ? popup : QApplication::focusWidget();
  }
  void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    ASSERT_NE(keyboard(), nullptr);
    QTest::keyClick(keyboard(), static_cast<Qt::Key>(k), modifiers);
  }
  QString active() const {
    const QAction* action = form.menuBar()->activeAction();
    return action != nullptr ? action->objectName() : QStringLiteral("none");
  }
  int closes = 0;
  QMetaObject::Connection connect_;
};

TEST_F(MenuBarKeysTest, AltEQuitsNothing) {
  key(Qt::Key_E, Qt::AltModifier);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.quitRequested());
}

TEST_F(MenuBarKeysTest, F10ThenTheArrowsReachEveryMenuAndEscapeGivesTheKeyboardBack) {
  key(Qt::Key_F10);
  EXPECT_EQ(active(), "ExitMenu");
  EXPECT_EQ(QApplication::focusWidget(), form.menuBar());
  key(Qt::Key_Right);
  EXPECT_EQ(active(), "ConfigMenu");
  EXPECT_NE(QApplication::activePopupWidget(), nullptr) << "the menu opens";
  key(Qt::Key_Escape);  // closes the menu, the bar keeps the keyboard
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  key(Qt::Key_Left);
  EXPECT_EQ(active(), "ExitMenu");
  key(Qt::Key_Escape);
  EXPECT_EQ(active(), "none");
  EXPECT_EQ(QApplication::focusWidget(), form.terminal());
  EXPECT_EQ(closes, 0);
}

TEST_F(MenuBarKeysTest, F10AndEnterOnExitCloseTheIdleWindow) {
  key(Qt::Key_F10);
  key(Qt::Key_Return);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(MenuBarKeysTest, AltAloneReachesExitAsF10Does) {
  QTest::keyPress(QApplication::focusWidget(), Qt::Key_Alt, Qt::AltModifier);
  QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Alt, Qt::NoModifier);
  EXPECT_EQ(active(), "ExitMenu");
  key(Qt::Key_Return);
  EXPECT_EQ(closes, 1);
}

// --- The status bar: a run's outcome and the line's state ----------------------------------

// A port lost after a run (a USB adapter pulled out): the outcome stays, whole, until the next
// status; the line's state is beside it, whole, with its reason in the tooltip.
TEST_F(MainWindowTest, ALostLineIsToldBesideTheOutcomeWhichStaysWhole) {
  form.show();
  openPort();
  const QString outcome = QStringLiteral("Unsuccessful. Upload terminated by user/error(s).");
  form.setStatusText(outcome.toStdString());
  const QString reason = QStringLiteral(
      "COM1 (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0): the device has "
      "gone away (hang-up)");
  form.portLost(reason);
  QApplication::processEvents();

  const auto* status = child<ElidedLabel>("InfoStatusText");
  const auto* connection = child<QLabel>("ConnectionStatusText");
  ASSERT_NE(status, nullptr);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(form.statusText(), outcome);
  EXPECT_EQ(status->text(), outcome);  // shown whole, not cut short
  EXPECT_EQ(form.connectionText(), "COM1: connection lost, waiting");
  EXPECT_EQ(connection->text(), form.connectionText());
  EXPECT_EQ(form.connectionDetail(),
            "Connection lost: " + reason + ". Waiting for the device to come back...");
  EXPECT_EQ(connection->toolTip(), form.connectionDetail());
  // Both whole, side by side, inside the bar.
  const QFontMetrics metrics(connection->font());
  EXPECT_GE(connection->contentsRect().width(), metrics.horizontalAdvance(connection->text()));
  EXPECT_LE(status->geometry().right(), connection->geometry().left());
  EXPECT_LE(connection->geometry().right(), child<QStatusBar>("InfoStatusBar")->width());

  // A new status while the line is still lost: the state stays said.
  form.setStatusText("Checking COM 1.... Please wait.... ");
  EXPECT_EQ(form.connectionText(), "COM1: connection lost, waiting");

  form.setStatusText(outcome.toStdString());
  form.portRestored(1);
  EXPECT_EQ(form.statusText(), outcome);
  EXPECT_EQ(form.connectionText(), "COM1: connection restored");
  EXPECT_EQ(form.connectionDetail(), "Connection restored: COM1 is open again at 38400 baud.");
  // The next status (the next run) has no more need of that note.
  form.setStatusText("Established communication on COM 1");
  EXPECT_EQ(form.connectionText(), "");
  EXPECT_TRUE(connection->isHidden());
}

TEST_F(MainWindowTest, AccessorsHandOutTheMenuItemsAControllerConnects) {
  EXPECT_EQ(form.noneMenu()->objectName(), "NoneMenu");
  EXPECT_EQ(form.com1Menu()->objectName(), "COM1Menu");
  EXPECT_EQ(form.com2Menu()->objectName(), "COM2Menu");
  EXPECT_EQ(form.searchAllMenu()->objectName(), "SearchAllMenu");
  std::vector<std::pair<int, std::string>> baud;
  for (const auto& [rate, action] : form.baudMenus()) {
    baud.emplace_back(rate, action->objectName().toStdString());
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {1200, "N12001"},   {2400, "N24001"},   {9600, "N96001"},
      {19200, "N192001"}, {38400, "N384001"}, {57600, "N576001"}};
  EXPECT_EQ(baud, expected);
  EXPECT_EQ(form.pickButton()->objectName(), "PickButton");
}

TEST_F(MainWindowTest, ConfigMenuCanBeHiddenAndShownAgain) {
  form.setConfigMenuVisible(false);
  EXPECT_FALSE(form.configMenuVisible());
  form.setConfigMenuVisible(true);
  EXPECT_TRUE(form.configMenuVisible());
}

TEST_F(MainWindowTest, ButtonsAreSwitchedTogether) {
  form.disableButtons();
  EXPECT_FALSE(child("PickButton")->isEnabled());
  EXPECT_FALSE(child("UploadButton")->isEnabled());
  form.enableButtons();
  EXPECT_TRUE(child("PickButton")->isEnabled());
  EXPECT_TRUE(child("UploadButton")->isEnabled());
}

TEST_F(MainWindowTest, AStatusTooLongForTheBarEndsInAnEllipsisAndIsWholeInItsTip) {
  form.show();
  const QSize size = form.size();
  const auto* shown = child<QLabel>("InfoStatusText");
  ASSERT_NE(shown, nullptr);
  struct Row {
    const char* name;
    QString text;
    bool cut;
  };
  const Row rows[] = {
      {"short", QStringLiteral("Established communication on COM 1"), false},
      {"reconnect",
       QStringLiteral("Connection lost: COM1 (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-"
                      "if00-port0): the device was removed. Waiting for the device to come "
                      "back..."),
       true},
      {"message",
       QStringLiteral("Note: COM Port #1 is not responding/being used by other "
                      "applications. Check the cable and the unit before proceeding."),
       true},
  };
  for (const Row& row : rows) {
    form.setStatusText(row.text.toStdString());
    QCoreApplication::processEvents();
    EXPECT_EQ(form.statusText(), row.text) << row.name;
    EXPECT_EQ(form.size(), size) << row.name << ": the window keeps its size";
    EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), shown->contentsRect().width())
        << row.name;
    if (row.cut) {
      EXPECT_TRUE(shown->text().endsWith(QChar(0x2026))) << shown->text().toStdString();
      EXPECT_TRUE(row.text.startsWith(shown->text().chopped(1))) << row.name;
      EXPECT_EQ(shown->toolTip(), row.text) << row.name;
    } else {
      EXPECT_EQ(shown->text(), row.text) << row.name;
      EXPECT_TRUE(shown->toolTip().isEmpty()) << row.name;
    }
  }
}

TEST_F(MainWindowTest, StatusBarOverAHiddenTerminalKeepsItsOwnBackgroundInEveryColour) {
  form.show();
  form.VisibleMenuClick();  // the terminal is cut off; the status bar lies over it
  form.setStatusText("Connected to COM 1");
  const QWidget* bar = child("InfoStatusBar");
  ASSERT_NE(bar, nullptr);
  const auto grabBar = [&] {
    QCoreApplication::processEvents();
    return form.grab(QRect(bar->mapTo(&form, QPoint(0, 0)), bar->size())).toImage();
  };
  child<QAction>("BackBlackMenu")->trigger();
  const QImage onBlack = grabBar();
  child<QAction>("BackWhiteMenu")->trigger();
  const QImage onWhite = grabBar();
  child<QAction>("BackRedMenu")->trigger();
  const QImage onRed = grabBar();
  EXPECT_TRUE(onBlack == onWhite && onWhite == onRed) << "the terminal shows through";
  // Its background is the window's, as right of the text.
  const QColor face = bar->palette().color(QPalette::Window);
  EXPECT_EQ(onBlack.pixelColor(onBlack.width() - 2, onBlack.height() / 2).rgb(), face.rgb());
}

TEST_F(MainWindowTest, VisibleTwiceGivesAClientHeightOf420Not416) {
  form.VisibleMenuClick();
  EXPECT_FALSE(form.terminalVisibleChecked());
  EXPECT_EQ(form.clientHeight(), 139);
  EXPECT_EQ(child("InfoStatusBar")->geometry(), QRect(0, 120, 527, 19));
  EXPECT_EQ(child("AdTerminal1")->geometry(), QRect(16, 120, 497, 273));  // cut off, kept

  form.VisibleMenuClick();
  EXPECT_TRUE(form.terminalVisibleChecked());
  EXPECT_EQ(form.clientHeight(), 420);
  EXPECT_EQ(child("InfoStatusBar")->geometry(), QRect(0, 401, 527, 19));
  EXPECT_EQ(form.height() - form.menuBar()->height(), 420);
}

TEST_F(MainWindowTest, VisibleFromTheMenuTogglesLikeTheHandler) {
  auto* visible = child<QAction>("VisibleMenu");
  visible->trigger();
  EXPECT_FALSE(visible->isChecked());
  EXPECT_EQ(form.clientHeight(), 139);
  visible->trigger();
  EXPECT_TRUE(visible->isChecked());
  EXPECT_EQ(form.clientHeight(), 420);
}

// --- Terminal look ---------------------------------------------------------------------------

struct ColourRow {
  const char* name;
  int code;
  QColor text;
  QColor background;
};
void PrintTo(const ColourRow& row, std::ostream* os) {
  *os << row.name;
}

class TerminalColourTest : public MainWindowTest, public testing::WithParamInterface<ColourRow> {};

TEST_P(TerminalColourTest, CodeSetsTheColourOfEverythingShown) {
  TerminalView& terminal = *form.terminal();
  terminal.appendData("MMMMMMMMMMMMMMMMMMMM");
  // Start from other colours, so that every code has to change something.
  terminal.setTextColor(QColor(1, 2, 3));
  terminal.setBackgroundColor(QColor(4, 5, 6));
  form.setTerminalTextColour(GetParam().code);
  form.setTerminalBackground(GetParam().code);
  EXPECT_EQ(terminal.textColor(), GetParam().text);
  EXPECT_EQ(terminal.backgroundColor(), GetParam().background);

  const QImage image = terminal.viewport()->grab().toImage();
  EXPECT_EQ(QColor(image.pixel(image.width() - 2, image.height() - 2)), GetParam().background);
  if (GetParam().text != GetParam().background) {
    bool textDrawn = false;
    for (int y = 0; y < 20 && !textDrawn; ++y) {
      for (int x = 0; x < image.width() && !textDrawn; ++x) {
        textDrawn = QColor(image.pixel(x, y)) == GetParam().text;
      }
    }
    EXPECT_TRUE(textDrawn) << "no pixel of the text colour in the first row";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, TerminalColourTest,
    testing::Values(ColourRow{"Default", 0, QColor(192, 192, 192), QColor(0, 0, 0)},
                    ColourRow{"Black", 1, QColor(0, 0, 0), QColor(0, 0, 0)},
                    ColourRow{"Red", 2, QColor(255, 0, 0), QColor(255, 0, 0)},
                    ColourRow{"Green", 3, QColor(0, 128, 0), QColor(0, 128, 0)},
                    ColourRow{"Blue", 4, QColor(0, 0, 255), QColor(0, 0, 255)},
                    ColourRow{"White", 5, QColor(255, 255, 255), QColor(255, 255, 255)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, TerminalStartsSilverOnBlackAndDefaultMenusRestoreIt) {
  TerminalView& terminal = *form.terminal();
  EXPECT_EQ(terminal.textColor(), QColor(192, 192, 192));
  EXPECT_EQ(terminal.backgroundColor(), QColor(0, 0, 0));
  child<QAction>("BackRedMenu")->trigger();
  child<QAction>("TextBlueMenu")->trigger();
  EXPECT_EQ(terminal.backgroundColor(), QColor(255, 0, 0));
  EXPECT_EQ(terminal.textColor(), QColor(0, 0, 255));
  child<QAction>("BackDefaultMenu")->trigger();
  child<QAction>("TextDefaultMenu")->trigger();
  EXPECT_EQ(terminal.backgroundColor(), QColor(0, 0, 0));
  EXPECT_EQ(terminal.textColor(), QColor(192, 192, 192));
}

TEST_F(MainWindowTest, TerminalShowsAll80ColumnsWithoutScrollingSideways) {
  form.show();
  EXPECT_EQ(form.terminal()->horizontalScrollBar()->maximum(), 0);
  EXPECT_FALSE(form.terminal()->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(form.terminal()->verticalScrollBar()->isVisible());
}

TEST_F(MainWindowTest, CodesOutsideTheTableChangeNothing) {
  form.setTerminalTextColour(6);
  form.setTerminalBackground(-1);
  EXPECT_EQ(form.terminal()->textColor(), QColor(192, 192, 192));
  EXPECT_EQ(form.terminal()->backgroundColor(), QColor(0, 0, 0));
}

// --- Keyboard path ---------------------------------------------------------------------------

TEST_F(MainWindowTest, BackspaceOnAnOpenPortSendsBackSpaceBackOneByteAtATime) {
  openPort();
  std::vector<std::string> deliveries;
  unit.onReceive = [&](std::string_view bytes) { deliveries.emplace_back(bytes); };
  pressKey(*form.terminal(), Qt::Key_Backspace, "\b");
  EXPECT_EQ(deliveries, (std::vector<std::string>{"\b", " ", "\b"}));
  EXPECT_EQ(unit.received().find('\x7f'), std::string::npos);
}

TEST_F(MainWindowTest, BackspaceOnAClosedPortSendsNothing) {
  pressKey(*form.terminal(), Qt::Key_Backspace, "\b");
  pressKey(*form.terminal(), Qt::Key_A, "a");
  EXPECT_EQ(unit.received(), "");
}

TEST_F(MainWindowTest, TypedCharactersGoToTheUnitWithoutEcho) {
  openPort();
  TerminalView& terminal = *form.terminal();
  pressKey(terminal, Qt::Key_L, "l");
  pressKey(terminal, Qt::Key_S, "S");
  pressKey(terminal, Qt::Key_Return, "\r");
  pressKey(terminal, Qt::Key_C, QString(QChar(3)), Qt::ControlModifier);
  EXPECT_EQ(unit.received(), "lS\r\x03");
  EXPECT_EQ(terminal.rowText(0).trimmed(), "");
  EXPECT_EQ(terminal.cursorColumn(), 0);
}

struct KeyRow {
  const char* name;
  int key;
  QString text;
  Qt::KeyboardModifiers modifiers;
  std::string sent;
};
// What reaches the unit for each kind of key: Alt (and Meta) combinations belong to the menus
// and type nothing; Ctrl types only the control character of a letter.
TEST_F(MainWindowTest, KeysWithAltOrCtrlSendOnlyWhatTheyType) {
  const KeyRow rows[] = {
      {"plain letter", Qt::Key_R, "r", Qt::NoModifier, "r"},
      {"shifted letter", Qt::Key_R, "R", Qt::ShiftModifier, "R"},
      {"Alt+letter (a menu's mnemonic)", Qt::Key_R, "r", Qt::AltModifier, ""},
      {"Alt+Shift+letter", Qt::Key_T, "T", Qt::AltModifier | Qt::ShiftModifier, ""},
      {"Meta+letter", Qt::Key_E, "e", Qt::MetaModifier, ""},
      {"Ctrl+Alt+letter", Qt::Key_L, QString(QChar(12)), Qt::ControlModifier | Qt::AltModifier, ""},
      {"Ctrl+C types ETX", Qt::Key_C, QString(QChar(3)), Qt::ControlModifier, ""},
      {"Ctrl+digit types nothing", Qt::Key_1, "1", Qt::ControlModifier, ""},
      {"Ctrl+Backspace is Backspace", Qt::Key_Backspace, "", Qt::ControlModifier, " "},
      {"keypad digit", Qt::Key_5, "5", Qt::KeypadModifier, "5"},
  };
  openPort();
  for (const KeyRow& row : rows) {
    const std::size_t before = unit.received().size();
    pressKey(*form.terminal(), row.key, row.text, row.modifiers);
    EXPECT_EQ(unit.received().substr(before), row.sent) << row.name;
  }
}

TEST_F(MainWindowTest, TabAndArrowKeysStayWithTheWindow) {
  openPort();
  pressKey(*form.terminal(), Qt::Key_Tab, "\t");
  pressKey(*form.terminal(), Qt::Key_Left, "");
  pressKey(*form.terminal(), Qt::Key_Down, "");
  EXPECT_EQ(unit.received(), "");
}

TEST_F(MainWindowTest, TerminalShowsWhatTheUnitSends) {
  openPort();
  unit.sendToHost("ROM> ok\r\n");
  clock.runDue();
  EXPECT_EQ(form.terminal()->rowText(0).trimmed(), "ROM> ok");
  EXPECT_EQ(form.terminal()->cursorRow(), 1);
}

TEST_F(MainWindowTest, TerminalGetsNothingAfterThePortIsDetached) {
  openPort();
  form.setPort(nullptr);
  unit.sendToHost("late");
  clock.runDue();
  EXPECT_EQ(form.terminal()->rowText(0).trimmed(), "");
}

TEST_F(MainWindowTest, PortFailureWhileTypingIsReportedOnceAndNothingEscapes) {
  openPort();
  std::vector<QString> boxes;
  form.setDialogRunner([&](QDialog& dialog) {
    boxes.push_back(dialog.windowTitle());
    return 0;
  });
  unit.unplug();
  pressKey(*form.terminal(), Qt::Key_Backspace, "\b");
  EXPECT_EQ(boxes, (std::vector<QString>{"Romwell"}));
}

// --- Pauses ----------------------------------------------------------------------------------

// A pause handles no timer and no input, but a close of the main window ends it at once and
// the loader is told to stop.
TEST_F(MainWindowTest, aPauseRunsNoHandlerButEndsAtOnceWhenTheWindowIsClosed) {
  int fired = 0;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
  timer.start();
  form.sleepMs(60);
  EXPECT_EQ(fired, 0) << "a timer's handler ran during the pause";
  timer.stop();

  QCoreApplication::postEvent(&form, new QCloseEvent);
  const auto start = std::chrono::steady_clock::now();
  form.sleepMs(30'000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(form.quitRequested());
}

}  // namespace
}  // namespace romwell
