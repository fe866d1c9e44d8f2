// romwell: the desktop loader. Takes no arguments; reads LoaderDefault.ini in the working
// folder. ROMWELL_AUTO_ACCEPT_MESSAGES=1 answers every message box at once (its text goes to
// standard error), for runs without an operator; ROMWELL_REPORT_FIRST_SHOW=1 says on standard
// error when the main window is first shown (for start-up benchmarks). Exit status: see
// shell/romwell_app.h.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <string>

#include "port/any_com_port.h"
#include "shell/romwell_app.h"

namespace {

constexpr char kApplicationTitle[] = "Romwell";
// An error that broke off the program itself, before or after the loader ran.
constexpr int kExitBrokenOff = 1;

// --help and --version answer before any window or port exists.
constexpr char kHelp[] =
    "Usage: romwell [--help] [--version]\n"
    "The desktop loader. Reads LoaderDefault.ini in the working folder; with AUTOMATIC at its\n"
    "position 8 it runs the script of position 6 at start-up and then ends.\n"
    "ROMWELL_AUTO_ACCEPT_MESSAGES=1 answers every message box at once (for unattended runs).\n"
    "For runs without windows see romwell-run --help.\n";

// Qt's notes that the user can do nothing about: the offscreen platform cannot raise a window,
// and a session without XDG_RUNTIME_DIR gets a private runtime folder. Everything else passes.
void quiet_needless_notes(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
  if (type == QtWarningMsg &&
      (message.startsWith(QLatin1String("This plugin does not support")) ||
       message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))) {
    return;
  }
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version" || arg == "-V") {
      std::printf("romwell %s\n", ROMWELL_VERSION);
      return 0;
    }
  }
  qInstallMessageHandler(quiet_needless_notes);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  // The installed desktop entry and icon (romwell.desktop, the icon theme's "romwell"): the
  // window system shows that icon and groups the windows under that entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("romwell"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("romwell")));
  romwell::RomwellApp::Options options;
  options.autoAcceptMessages = qEnvironmentVariable("ROMWELL_AUTO_ACCEPT_MESSAGES") == "1";
  options.reportFirstShow = qEnvironmentVariable("ROMWELL_REPORT_FIRST_SHOW") == "1";
  std::string failure;
  try {
    // The port outlives the windows that use it.
    romwell::AnyComPort port;
    romwell::RomwellApp program(port, options);
    return program.exec();
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "An unexpected error occurred.";
  }
  std::fprintf(stderr, "%s: %s\n", kApplicationTitle, failure.c_str());
  if (!options.autoAcceptMessages) {
    QMessageBox::critical(nullptr, QString::fromLatin1(kApplicationTitle),
                          QString::fromLocal8Bit(failure.c_str()));
  }
  return kExitBrokenOff;
}
