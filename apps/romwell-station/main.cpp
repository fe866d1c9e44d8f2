// romwell-station: the production station on the desktop. Every unit plugged into one of the
// chosen ports is loaded with the script, one tile per port; see StationWindow.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <string>

#include "console/console_desk.h"
#include "console/local_names.h"
#include "link/com_names.h"
#include "runner/unit_thread.h"
#include "station_window/station_window.h"

namespace {

constexpr char kHelp[] =
    "Usage: romwell-station [OPTION]... [SCRIPT]\n"
    "The production station's window: every unit plugged into one of its ports is loaded with\n"
    "the script, port by port, for as long as the station runs. One tile per port shows its\n"
    "state (waiting for a unit, loading, PASS, FAIL and why, remove the unit) and its counts.\n"
    "The window remembers the choices of its last Start; the options below replace them.\n"
    "\n"
    "  SCRIPT           the loader script every unit runs\n"
    "  --ini FILE       the settings file (else LoaderDefault.ini in the working folder)\n"
    "  --record FILE    the shift's record, JSON Lines, as romwell-run --station writes it\n"
    "  --port PORT      a port to run: COMn, a device path, rfc2217://host:port or\n"
    "                   tcp://host:port; repeat it for each port (replaces the remembered\n"
    "                   ports)\n"
    "  --strict         every warning of the script's check is an error\n"
    "  --id-command TEXT  with --id-pattern: asks each unit's identity at its prompt (as in\n"
    "                   scripts, ^M a carriage return); recorded, on its tile and line\n"
    "  --id-pattern REGEX  the identity is the first group of REGEX in the unit's answer\n"
    "  --start          start the station at once\n"
    "  -h, --help       this text\n"
    "  -V, --version    the version\n"
    "\n"
    "The same station runs without a window: romwell-run --station --port PORT... SCRIPT.\n";

// A usage error: said on standard error, status 2.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "romwell-station: %s\nTry 'romwell-station --help'.\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version answer before any window exists (no display needed).
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version" || arg == "-V") {
      std::printf("romwell-station %s\n", ROMWELL_VERSION);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("romwell-station"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("romwell")));

  QCommandLineParser parser;
  const QCommandLineOption ini(QStringLiteral("ini"), QString(), QStringLiteral("FILE"));
  const QCommandLineOption record(QStringLiteral("record"), QString(), QStringLiteral("FILE"));
  const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PORT"));
  const QCommandLineOption strict(QStringLiteral("strict"));
  const QCommandLineOption start(QStringLiteral("start"));
  const QCommandLineOption idCommand(QStringLiteral("id-command"), QString(), QStringLiteral("TEXT"));
  const QCommandLineOption idPattern(QStringLiteral("id-pattern"), QString(), QStringLiteral("REGEX"));
  parser.addOptions({ini, record, port, strict, start, idCommand, idPattern});
  parser.addPositionalArgument(QStringLiteral("script"), QString());
  // Names are kept as the bytes given, UTF-8 or not (console/local_names.h).
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << romwell::name_from_bytes(argv[i]);
  if (!parser.parse(arguments)) return usage_error(parser.errorText().toStdString());
  if (parser.positionalArguments().size() > 1) return usage_error("one script at most");

  // SIGINT, SIGTERM or SIGHUP (a logout, a service manager) is taken from here on, whatever the
  // window is doing: see below.
  romwell::ConsoleDesk signalDesk;
  signalDesk.installSignalHandlers();

  romwell::station::StationWindow window(romwell::ComMap::from_environment());
  window.restoreChoices();
  romwell::station::StationChoices choices = window.choices();
  if (!parser.positionalArguments().isEmpty()) choices.script = parser.positionalArguments()[0];
  if (parser.isSet(ini)) choices.settings = parser.value(ini);
  if (parser.isSet(record)) choices.record = parser.value(record);
  if (parser.isSet(strict)) choices.strict = true;
  if (parser.isSet(idCommand) != parser.isSet(idPattern)) {
    return usage_error("--id-command and --id-pattern go together: give both or neither");
  }
  if (parser.isSet(idCommand)) {
    choices.idCommand = parser.value(idCommand);
    choices.idPattern = parser.value(idPattern);
  }
  if (parser.isSet(port)) {
    choices.ports = parser.values(port);
    for (const QString& name : choices.ports) {
      if (!choices.typedPorts.contains(name)) choices.typedPorts << name;
    }
  }
  window.setChoices(choices);
  window.show();
  // A signal ends the program as Stop would, every load in progress recorded as interrupted,
  // and the window closes. The check runs in every event loop, a message box's own included,
  // and QCoreApplication::exit ends them all: a dialog on the screen never holds the program.
  bool quitting = false;
  QTimer quitCheck;
  QObject::connect(&quitCheck, &QTimer::timeout, [&] {
    if (!signalDesk.quitRequested()) return;
    quitCheck.stop();
    quitting = true;
    if (window.running()) {
      QObject::connect(&window, &romwell::station::StationWindow::stationEnded,
                       [&window] { QCoreApplication::exit(window.lastResult()); });
      window.stopAndClose();
      return;
    }
    window.close();
    QCoreApplication::exit(window.lastResult());
  });
  quitCheck.start(romwell::run::kQuitCheckInterval);
  if (parser.isSet(start)) window.start();
  // A signal taken during a dialog of the start: exit() had no main loop to end yet.
  if (quitting && !window.running()) return window.lastResult();
  QApplication::exec();
  // 0 when every unit of the last shift passed (or none was loaded), 1 when any failed.
  return window.lastResult();
}
