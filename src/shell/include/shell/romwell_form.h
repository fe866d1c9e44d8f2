// TRomwellForm: the main window, and the desk through which the loader reaches the screen.
//
// The window has the script button, the RS-232 panel (port number, baud rate and four line
// lights), the terminal view, the status bar and the menus for the port, the baud rate and the
// terminal's look. It holds no loader logic: a controller connects the script button and the
// port and baud menu items (see the accessors) to the loader operations, and hands the window
// the port and the loader state. Exit, the terminal menu and the close question are the
// window's own.
//
// As the desk it shows message boxes, status texts, the wait and progress windows (given with
// setCompanionWindows), the busy cursor and the line lights, and it runs the loader's waits:
// processMessages() handles pending window messages once, sleepMs() blocks, waitForPort() is
// the program's one event-loop wait (qt_wait_for_port).
//
// Closing: while no block transfer runs (UploadIdle) a close is accepted at once,
// quitRequested() becomes true, every wait in progress ends and closed() is emitted, so that a
// script running underneath stops at its next wait or command and the program can end. During
// a transfer the operator is asked; Yes ends the process at once, No lets the transfer go on.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/event_desk.h"
#include "core/run_events.h"

class QAction;
class QDialog;
class QFileDialog;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QCheckBox;
class QStatusBar;

namespace romwell {

struct LoaderState;
class ElidedLabel;
class StatusLight;
class TerminalView;
class TInfoForm;
class TProgressForm;

class TRomwellForm : public QMainWindow, public EventDesk, private RunListener {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 527;
  static constexpr int kClientHeight = 416;
  // Client heights of Terminal > Visible: the terminal area shown again, and cut off below the
  // RS-232 panel.
  static constexpr int kClientHeightTerminalShown = 420;
  static constexpr int kClientHeightTerminalHidden = 139;
  static constexpr int kStatusBarHeight = 19;
  static constexpr char kDesignedCaption[] = "Quillon Inc. :- Romwell";
  static constexpr char kConfirmExitCaption[] = "Loader GUI : Confirm Exit";
  static constexpr char kConfirmExitText[] =
      "File upload in progress.\rAre you sure you want to cancel upload and exit the "
      "application?";
  static constexpr char kScriptFilter[] = "Script files (*.sld);;All files (*.*)";
  static constexpr int kLinePollMs = 55;  // CTS and DCD are read once a tick

  explicit TRomwellForm(QWidget* parent = nullptr);
  ~TRomwellForm() override;

  // --- Wiring -------------------------------------------------------------------------------
  // The port: the terminal shows what it receives and sends what is typed; the lights follow
  // it once monitoring is on. nullptr detaches. The port must outlive the window or be
  // detached first.
  void setPort(ComPort* port);
  ComPort* port() const { return port_; }
  // UploadIdle and AutomaticMode decide the close question; without a state a close is
  // always accepted.
  void setLoaderState(const LoaderState* state) { state_ = state; }
  void setCompanionWindows(TProgressForm* progressForm, TInfoForm* infoForm);

  // --- Components a controller connects to ---------------------------------------------------
  QPushButton* pickButton() const { return PickButton; }
  QPushButton* uploadButton() const { return UploadButton; }
  QAction* noneMenu() const { return NoneMenu; }
  QAction* com1Menu() const { return COM1Menu; }
  QAction* com2Menu() const { return COM2Menu; }
  QAction* searchAllMenu() const { return SearchAllMenu; }
  // The six Baud items with their rates, in menu order.
  const std::array<std::pair<int, QAction*>, 6>& baudMenus() const { return baudMenus_; }
  TerminalView* terminal() const { return AdTerminal1; }
  TProgressForm* progressForm() const { return progressForm_; }
  TInfoForm* infoForm() const { return infoForm_; }
  void setVersionText(const QString& text);

  // --- State, for the controller and the tests ----------------------------------------------
  QString statusText() const;
  // The line's state beside the status text ("COM1: connection lost, waiting"), empty when
  // there is nothing to say, and its whole text with the reason (the field's tooltip).
  QString connectionText() const;
  QString connectionDetail() const;
  int clientHeight() const;
  bool configMenuVisible() const;
  bool buttonsEnabled() const;
  bool monitoring() const { return monitoring_; }

  // --- Handlers -----------------------------------------------------------------------------
  void disable_btns();
  void enable_btns();
  void ExitMenuClick();
  // Returns CanClose. Yes during a transfer ends the process (see setProcessEnder).
  bool FormCloseQuery();
  void TerminalFonts1Click();
  // Sees each typed character first: Backspace on an open port goes out as 8, 32, 8.
  void AdTerminal1KeyPress(char& key);
  // The port's device has gone away (the reason names the port): the status bar's second
  // field says so, the lights go out, and the status text (a run's outcome) stays. And its
  // return: the port is open again at its settings; said until the next status.
  void portLost(const QString& reason);
  void portRestored(int comNumber);

  // --- Replaceable for tests ----------------------------------------------------------------
  // Runs a modal dialog and returns its result (exec() by default). Every dialog of the window
  // goes through it: message boxes, the close question, the open and font dialogs.
  using DialogRunner = std::function<int(QDialog&)>;
  void setDialogRunner(DialogRunner runner) { dialogRunner_ = std::move(runner); }
  // Ends the process at once with the exit code (std::exit by default).
  using ProcessEnder = std::function<void(int exitCode)>;
  void setProcessEnder(ProcessEnder ender) { processEnder_ = std::move(ender); }
  void endProcess(int exitCode) { processEnder_(exitCode); }
  // The open dialog for scripts, set up but not run.
  std::unique_ptr<QFileDialog> makeScriptDialog(const std::string& initialDir);

  // --- The window's own controls -------------------------------------------------------------
  // The loader names none of these: they follow the run's events (onEvent).
  void disableButtons() { disable_btns(); }
  void enableButtons() { enable_btns(); }
  void showInfoForm();
  void hideInfoForm();
  void setConfigMenuVisible(bool visible);
  void setBusyCursor(bool busy);
  void setComNumberLabel(const std::string& text);
  void setComBaudLabel(const std::string& text);
  void startMonitoring();
  void focusTerminal();
  bool terminalVisibleChecked() const;
  void VisibleMenuClick();
  void setTerminalBackground(int code);
  void setTerminalTextColour(int code);

  // --- Desk ---------------------------------------------------------------------------------
  // Messages, status texts and the progress window come as the run's events (onEvent).
  std::optional<std::string> askScriptFile(const std::string& initialDir) override;
  void processMessages() override;
  void sleepMs(int ms) override;
  std::int64_t nowMs() const override;
  bool quitRequested() const override { return quitRequested_; }
  void waitForPort(ComPort& port, std::int64_t deadlineMs) override;

 signals:
  // The window has accepted a close: the program should end once control is back in its
  // event loop.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Colour codes of the settings file and the menus: 0 default, then black to white.
  enum ColourCode { kDefault = 0, kBlack, kRed, kGreen, kBlue, kWhite, kColourCodes };

  void buildComponents();
  void buildMenus();
  void chooseFonts();
  void setTerminalShown(bool shown);
  void setClientHeight(int height);
  void applyTextColour(int code);
  void applyBackground(int code);
  void showConnection(const QString& text, const QString& detail);
  // F10: the keyboard on the menu bar at its first item; and back where it was.
  void enterMenuBar();
  void leaveMenuBar();
  // The run's events: a message box, the status bar's text, the progress window.
  void onEvent(const RunEvent& event) override;
  void showMessageBox(const std::string& text);
  void onPortActivity(int activity);
  void updateLineLights();
  int runDialog(QDialog& dialog);

  // Components, under their designer names.
  QWidget* client_ = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* VersionLabel = nullptr;
  QPushButton* PickButton = nullptr;
  QPushButton* UploadButton = nullptr;
  QCheckBox* ComCheckBox = nullptr;
  QGroupBox* RS232GroupBox = nullptr;
  StatusLight* ApdStatusLight1 = nullptr;  // CTS
  StatusLight* ApdStatusLight2 = nullptr;  // DCD
  StatusLight* ApdStatusLight3 = nullptr;  // RXD
  StatusLight* ApdStatusLight4 = nullptr;  // TXD
  QLabel* ComNumberLabel = nullptr;
  QLabel* ComBaudLabel = nullptr;
  TerminalView* AdTerminal1 = nullptr;
  QStatusBar* InfoStatusBar = nullptr;
  ElidedLabel* statusLabel_ = nullptr;
  QLabel* connectionLabel_ = nullptr;  // the line's state: lost, restored
  bool connectionLost_ = false;
  QPointer<QWidget> focusBeforeMenuBar_;  // where the keyboard was before F10

  QAction* ExitMenu = nullptr;
  QMenu* ConfigMenu = nullptr;
  QAction* NoneMenu = nullptr;
  QAction* COM1Menu = nullptr;
  QAction* COM2Menu = nullptr;
  QAction* SearchAllMenu = nullptr;
  std::array<std::pair<int, QAction*>, 6> baudMenus_{};
  QAction* VisibleMenu = nullptr;

  ComPort* port_ = nullptr;
  const LoaderState* state_ = nullptr;
  TProgressForm* progressForm_ = nullptr;
  TInfoForm* infoForm_ = nullptr;
  bool monitoring_ = false;
  QTimer linePoll_;
  bool busyCursor_ = false;
  bool quitRequested_ = false;
  bool shownOnce_ = false;
  DialogRunner dialogRunner_;
  ProcessEnder processEnder_;
};

}  // namespace romwell
