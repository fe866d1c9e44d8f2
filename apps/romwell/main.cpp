// romwell: the desktop loader. Takes no arguments of its own besides --help and --version (any
// other is a usage error, status 2; Qt's own window options pass to Qt); reads
// LoaderDefault.ini in the working folder. ROMWELL_AUTO_ACCEPT_MESSAGES=1 answers every message box at once (its text goes to
// standard error), for runs without an operator; ROMWELL_REPORT_FIRST_SHOW=1 says on standard
// error when the main window is first shown (for start-up benchmarks). Exit status: see
// shell/romwell_app.h.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "cli/option_table.h"
#include "core/test_time_scale.h"
#include "port/any_com_port.h"
#include "shell/romwell_app.h"

namespace {

constexpr char kApplicationTitle[] = "Romwell";
// An error that broke off the program itself, before or after the loader ran.
constexpr int kExitBrokenOff = 1;
// An argument the program does not take.
constexpr int kExitUsage = 2;

// romwell's own options: --help and --version, which answer before any window or port exists.
constexpr romwell::cli::Option kOptions[] = {
    {"h", "help", "", "this text", romwell::cli::Offer::Nothing, "Options:"},
    {"V", "version", "", "print the version and exit"},
};

constexpr romwell::cli::Program kProgram{"romwell", kOptions, romwell::cli::Offer::Nothing, 17};

constexpr char kUsage[] = R"(Usage: romwell [--help] [--version]
The desktop loader. It takes no script or settings file on its command line: it reads
LoaderDefault.ini in the working folder, and the operator opens a script in the window.
With AUTOMATIC at position 8 of that file it runs the script of position 6 at start-up
and then ends.
ROMWELL_AUTO_ACCEPT_MESSAGES=1 answers every message box at once (for unattended runs).
Qt's own window options (-platform, -style, ...) are passed to Qt.
For runs without windows, with a script and settings file named, see romwell-run --help.
)";

constexpr char kUsageWindows[] = R"(Usage: romwell [--help] [--version]
The desktop loader. It takes no script or settings file on its command line: it reads
LoaderDefault.ini in the folder it starts in (the folder of romwell.exe for a double-click,
a shortcut's "Start in" folder, C:\ProgramData\Romwell for the Start menu's entry of the
installer), and the operator opens a script in the window. Without that file it says where
the file goes and how to pick the COM port. With AUTOMATIC at position 8 of that file it
runs the script of position 6 at start-up and then ends.
set ROMWELL_AUTO_ACCEPT_MESSAGES=1 answers every message box at once (unattended runs).
COM n is the port Device Manager lists as COMn, or the one the environment variable
ROMWELL_COMn names (set ROMWELL_COM1=COM7).
For runs without windows, with a script and settings file named, see romwell-run --help.
)";

// Qt's own options, which QApplication takes from the command line: those followed by a value
// and those without one. Qt takes them with one dash or two.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "style", "stylesheet", "session", "display", "geometry"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// How many arguments from argv[i] Qt takes: 0 when argv[i] is none of Qt's options.
int qt_option_length(int i, int argc, char** argv) {
  std::string_view arg = argv[i];
  if (arg.starts_with("--")) arg.remove_prefix(1);
  if (!arg.starts_with("-")) return 0;
  arg.remove_prefix(1);
  for (const std::string_view flag : kQtFlags) {
    if (arg == flag) return 1;
  }
  for (const std::string_view option : kQtOptionsWithValue) {
    if (arg == option) return i + 1 < argc ? 2 : 0;
  }
  return 0;
}

// A usage error: one line naming the argument and the hint, on standard error, status 2.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "romwell: %s\nTry 'romwell --help'.\n", text.c_str());
  return kExitUsage;
}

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
  using romwell::cli::entry;
  using romwell::cli::is_named;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (is_named(entry(kProgram, "help"), arg)) {
      const bool windows = romwell::cli::kThisPlatform == romwell::cli::Platform::Windows;
      std::fputs(((windows ? kUsageWindows : kUsage) + romwell::cli::options_help(kProgram)).c_str(),
                 stdout);
      return 0;
    }
    if (is_named(entry(kProgram, "version"), arg)) {
      std::printf("romwell %s\n", ROMWELL_VERSION);
      return 0;
    }
    if (romwell::cli::asks_completion_table(arg)) {
      std::fputs(romwell::cli::completion_table(kProgram).c_str(), stdout);
      return 0;
    }
  }
  // Anything else is refused before a window or a port exists: a script or a settings file
  // named here would otherwise be silently ignored.
  for (int i = 1; i < argc;) {
    if (const int taken = qt_option_length(i, argc, argv)) {
      i += taken;
      continue;
    }
    const std::string arg = argv[i];
    if (arg.starts_with("-") && arg != "-") {
      return usage_error("unknown option '" + arg.substr(0, arg.find('=')) + "'");
    }
    return usage_error("unexpected argument '" + arg +
                       "': the script is opened in the window, or named in LoaderDefault.ini");
  }
  // The tests' time scale is read once, here, and said when it is set.
  std::fputs(romwell::test_time_scale_notice("romwell").c_str(), stderr);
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
  // A double-click is how Windows users start it, often where no settings file is yet.
  options.explainFirstStart = romwell::cli::kThisPlatform == romwell::cli::Platform::Windows;
  std::string failure;
  try {
    // The port outlives the windows that use it.
    // COM n is what ROMWELL_COMn names, read once here.
    romwell::AnyComPort port(romwell::ComMap::from_environment());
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
