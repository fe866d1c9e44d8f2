#include "shell/romwell_app.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "script/script_job.h"
#include "script/script_reader.h"
#include "link/port_probe.h"
#include "shell/first_start.h"
#include "upload/block_transfer.h"

namespace romwell {

namespace {

constexpr char kUnknownError[] = "An unexpected error occurred.";

QString settings_name(const std::string& path) {
  return QString::fromStdString(path);
}

// The settings file as the system writes its name, absolute.
std::string shown_settings_file(const std::string& path) {
  return QDir::toNativeSeparators(QFileInfo(settings_name(path)).absoluteFilePath()).toStdString();
}

// The example settings file that comes with the program, where it has one: its example folder
// (the installer's and the zip's), else beside the program.
std::string example_settings_file() {
  const QDir programFolder(QCoreApplication::applicationDirPath());
  for (const QString& candidate : {QStringLiteral("example/LoaderDefault.ini"),
                                   QStringLiteral("LoaderDefault.ini")}) {
    const QString path = programFolder.filePath(candidate);
    if (QFileInfo(path).isFile()) return QDir::toNativeSeparators(path).toStdString();
  }
  return {};
}

// The dialog runner of a run without an operator: a message box is written to standard error
// and answered at once; every other dialog runs as usual.
int answer_at_once(QDialog& dialog) {
  auto* box = qobject_cast<QMessageBox*>(&dialog);
  if (box == nullptr) return dialog.exec();
  // The close question is answered No: an unattended transfer is never abandoned by it.
  const bool question = box->standardButtons().testFlag(QMessageBox::No);
  const QByteArray text = box->text().toLocal8Bit();
  const QByteArray title = box->windowTitle().toLocal8Bit();
  std::fprintf(stderr, "%s: %s%s\n", title.constData(), text.constData(), question ? " [No]" : "");
  std::fflush(stderr);
  return question ? QMessageBox::No : QMessageBox::Ok;
}

}  // namespace

RomwellApp::RomwellApp(ComPort& port) : RomwellApp(port, Options{}) {}

RomwellApp::RomwellApp(ComPort& port, Options options)
    : options_(std::move(options)),
      port_(port),
      loopEnder_([](int status) { QCoreApplication::exit(status); }) {
  // The program ends when its main window closes, and only then: the wait and progress windows
  // and the splash never keep it alive, and a hidden main window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  form_.setPort(&port_);
  form_.setLoaderState(&state_);
  form_.setCompanionWindows(&progressForm_, &infoForm_);
  if (options_.autoAcceptMessages) form_.setDialogRunner(answer_at_once);
  wire();

  JustUploadTimer.setObjectName(QStringLiteral("JustUploadTimer"));
  JustUploadTimer.setInterval(kJustUploadIntervalMs);
  JustUploadTimer.setSingleShot(true);
  connect(&JustUploadTimer, &QTimer::timeout, this, [this] { JustUploadTimerTimer(); });

  // Created last, the splash brands the three other windows.
  if (options_.splashSleeper) splashForm_.setSleeper(options_.splashSleeper);
  splashForm_.applyBranding(read_branding_code(options_.settingsPath), form_, infoForm_,
                            progressForm_);
}

RomwellApp::~RomwellApp() {
  form_.setPort(nullptr);
}

void RomwellApp::wire() {
  connect(form_.pickButton(), &QPushButton::clicked, this,
          [this] { guarded([this] { PickButtonClick(loader_); }); });
  connect(form_.uploadButton(), &QPushButton::clicked, this,
          [this] { guarded([this] { UploadButtonClick(loader_); }); });
  connect(form_.noneMenu(), &QAction::triggered, this,
          [this] { guarded([this] { NoneMenuClick(loader_); }); });
  connect(form_.com1Menu(), &QAction::triggered, this,
          [this] { guarded([this] { COM1MenuClick(loader_); }); });
  connect(form_.com2Menu(), &QAction::triggered, this,
          [this] { guarded([this] { COM2MenuClick(loader_); }); });
  connect(form_.searchAllMenu(), &QAction::triggered, this,
          [this] { guarded([this] { SearchAllMenuClick(loader_); }); });
  for (const auto& [baud, item] : form_.baudMenus()) {
    connect(item, &QAction::triggered, this,
            [this, baud = baud] { guarded([this, baud] { BaudMenuClick(loader_, baud); }); });
  }
  portWatch_.setBusyCheck([this] { return busy_ > 0 || !state_.UploadIdle || ended_; });
  connect(&portWatch_, &PortWatch::lost, &form_, &TRomwellForm::portLost);
  connect(&portWatch_, &PortWatch::restored, &form_, &TRomwellForm::portRestored);
  connect(&form_, &TRomwellForm::closed, this, [this] {
    // A closed interactive run has ended well; an unattended one only if its run is over.
    endProgram(state_.AutomaticMode ? exitStatus_ : kExitSuccess);
  });
}

bool RomwellApp::guarded(const std::function<void()>& operation) {
  std::string what;
  struct Busy {
    int& depth;
    ~Busy() { --depth; }
  } busy{++busy_};
  try {
    operation();
    return true;
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
    what = kUnknownError;
  }
  loader_.message(what.empty() ? std::string(kUnknownError) : what);
  return false;
}

int RomwellApp::exec() {
  FormShow();
  if (ended_) return exitStatus_;  // closed before the window was ever displayed
  form_.show();
  if (!state_.AutomaticMode) portWatch_.start();
  if (options_.reportFirstShow) {
    QTimer::singleShot(0, [] {
      std::fputs("romwell: first window shown\n", stderr);
      std::fflush(stderr);
    });
  }
  const int loopStatus = QCoreApplication::exec();
  return ended_ ? exitStatus_ : loopStatus;
}

void RomwellApp::FormShow() {
  const bool wentWell = guarded([this] { startUp(); });
  if (!state_.AutomaticMode) return;
  if (!wentWell && exitStatus_ == kExitSuccess) exitStatus_ = kExitScriptFailed;
  JustUploadTimer.start();
}

void RomwellApp::startUp() {
  form_.setVersionText(QString::fromLatin1(kVersionText));
  const bool firstStart =
      options_.explainFirstStart && !QFileInfo::exists(settings_name(options_.settingsPath));
  read_defaults(loader_, options_.settingsPath);
  if (firstStart) {
    loader_.message(
        first_start_text(shown_settings_file(options_.settingsPath), example_settings_file()));
    // Quietly: the message has said what to do when nothing answers.
    if (search_unit(loader_) < 1) open_configured_port(loader_);
    loader_.desk.linesWatched();
  } else {
    // The configured port, then COM1 and COM2; outside automatic mode the configured port is
    // opened blindly when nothing answered. Status lights on.
    find_unit(loader_);
  }
  splashForm_.hide();
  if (!state_.AutomaticMode) {
    form_.focusTerminal();
    return;
  }
  runUnattended();
}

void RomwellApp::runUnattended() {
  if (!port_.isOpen()) {
    exitStatus_ = exit_status(Outcome::NoUnit);
    loader_.message(kNoPortText);
    return;
  }
  // Until the script is known to have run to its end, the run has failed.
  exitStatus_ = kExitScriptFailed;
  infoForm_.setLabelText(QString::fromLatin1(kUnattendedText));
  form_.showInfoForm();
  form_.processMessages();
  form_.setEnabled(false);
  Outcome outcome = Outcome::Stopped;
  try {
    outcome = run_script_job(loader_, state_.AutoScriptPath);
  } catch (...) {
    form_.setEnabled(true);
    form_.hideInfoForm();
    throw;
  }
  form_.setEnabled(true);
  form_.hideInfoForm();
  form_.processMessages();
  exitStatus_ = exit_status(outcome);
}

void RomwellApp::JustUploadTimerTimer() {
  form_.hide();
  endProgram(exitStatus_);
}

void RomwellApp::endProgram(int status) {
  if (ended_) return;
  ended_ = true;
  exitStatus_ = status;
  loopEnder_(status);
}

}  // namespace romwell
