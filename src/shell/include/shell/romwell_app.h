// RomwellApp: the desktop program as a whole: its four windows, the loader state, the port, the
// wiring of the buttons and menus to the loader, the start-up sequence and the ways it ends.
//
// The windows are created in the order main window, progress window, wait window, splash
// window; creating the splash applies the branding of the settings file (its 640 ms splash
// included). exec() then runs FormShow, the start-up sequence, before the main window is first
// displayed, shows the window and runs the event loop until the program ends.
//
// Exit status: 0 for every interactive run (also after a close); in automatic mode 0 only when
// the configured script ran to its end without a stop, 1 when it could not be opened, a command
// stopped it, an upload failed or the run was cut short, 2 when no port could be opened.
//
// A port whose device goes away while the operator works is watched and opened again once the
// device is back (PortWatch), never while a loader operation runs.
//
// Exceptions escaping a loader operation started from a button or a menu item are shown in a
// "Romwell" message box (none once the program is ending); nothing escapes into Qt.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

#include "core/loader.h"
#include "core/loader_state.h"
#include "settings/settings_file.h"
#include "shell/info_form.h"
#include "shell/port_watch.h"
#include "shell/progress_form.h"
#include "shell/romwell_form.h"
#include "shell/splash_form.h"

namespace romwell {

class RomwellApp : public QObject {
  Q_OBJECT

 public:
  static constexpr char kVersionText[] = "Version : 1.01";
  static constexpr char kUnattendedText[] = "Uploading file(s). Please wait....";
  static constexpr char kNoPortText[] =
      "Error!! COM port communication failed. Please check RS232 connection/INI settings. "
      "Exiting application";
  static constexpr int kJustUploadIntervalMs = 1;

  static constexpr int kExitSuccess = 0;
  static constexpr int kExitScriptFailed = 1;
  static constexpr int kExitNoPort = 2;

  struct Options {
    // The settings file, for the branding and read_defaults.
    std::string settingsPath = kSettingsFileName;
    // Every message box returns at once (OK; No for the close question) after its text has
    // been written to standard error: for test rigs and production lines without an operator.
    bool autoAcceptMessages = false;
    // The blocking sleep of the splash time (the splash's own when empty).
    std::function<void(int ms)> splashSleeper;
    // Writes "romwell: first window shown" to standard error once the main window has been
    // displayed and the event loop runs: for measuring start-up.
    bool reportFirstShow = false;
    // Without a settings file (and so not in automatic mode), the first thing shown is where
    // that file goes and how the port is chosen (first_start_text), and the unit is looked for
    // without the notes of ports that do not answer: for Windows, where a double-click starts
    // the program in a folder that may have none.
    bool explainFirstStart = false;
  };

  // The port must outlive the program object. Applies the branding (may show the splash).
  explicit RomwellApp(ComPort& port);
  RomwellApp(ComPort& port, Options options);
  ~RomwellApp() override;

  // The whole run: FormShow, the main window displayed, the event loop. Returns the exit
  // status.
  int exec();

  // The start-up sequence of the first showing: version, settings, finding the unit, and in
  // automatic mode the unattended run, after which JustUploadTimer is started.
  void FormShow();
  // Hides the main window and ends the program with the exit status of the run.
  void JustUploadTimerTimer();

  // The exit status the program ends with, as far as the run has decided it.
  int exitStatus() const { return exitStatus_; }
  // True once the program has been told to end (a close, or JustUploadTimer).
  bool ended() const { return ended_; }

  TRomwellForm& form() { return form_; }
  TProgressForm& progressForm() { return progressForm_; }
  TInfoForm& infoForm() { return infoForm_; }
  TSplashForm& splashForm() { return splashForm_; }
  LoaderState& state() { return state_; }
  Loader& loader() { return loader_; }
  QTimer& justUploadTimer() { return JustUploadTimer; }
  PortWatch& portWatch() { return portWatch_; }

  // Ends the event loop with an exit status (QCoreApplication::exit by default); tests replace
  // it to see how the program would end.
  using LoopEnder = std::function<void(int status)>;
  void setLoopEnder(LoopEnder ender) { loopEnder_ = std::move(ender); }

 private:
  void wire();
  void startUp();
  void runUnattended();
  void endProgram(int status);
  // Runs a loader operation; an exception that escapes it is shown to the operator. False
  // when one did.
  bool guarded(const std::function<void()>& operation);

  Options options_;
  LoaderState state_;
  ComPort& port_;
  TRomwellForm form_;
  TProgressForm progressForm_;
  TInfoForm infoForm_;
  TSplashForm splashForm_;
  Loader loader_{state_, port_, form_};
  QTimer JustUploadTimer;
  // Reopens a lost device once it is back, while no loader operation runs (busy_ counts them).
  PortWatch portWatch_{port_};
  int busy_ = 0;
  int exitStatus_ = kExitSuccess;
  bool ended_ = false;
  LoopEnder loopEnder_;
};

}  // namespace romwell
