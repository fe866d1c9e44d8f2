// romwell-station: the production station on the desktop. Every unit plugged into one of the
// chosen ports is loaded with the script, one tile per port; see StationWindow.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <string>

#include "cli/option_table.h"
#include "console/console_desk.h"
#include "console/local_names.h"
#include "core/test_time_scale.h"
#include "link/com_names.h"
#include "runner/unit_thread.h"
#include "station_window/station_window.h"

namespace {

// romwell-station's options, in the order of its help.
constexpr romwell::cli::Option kOptions[] = {
    {"", "ini", "FILE", "the settings file (else LoaderDefault.ini in the working folder)",
     romwell::cli::Offer::SettingsFiles},
    {"", "record", "FILE", "the shift's record, JSON Lines, as romwell-run --station writes it",
     romwell::cli::Offer::Files},
    {"", "port", "PORT",
     "a port to run: COMn, a device path, rfc2217://host:port or\n"
     "tcp://host:port; repeat it for each port (replaces the remembered\n"
     "ports)",
     romwell::cli::Offer::Ports},
    {"", "strict", "", "every warning of the script's check is an error"},
    {"", "id-command", "TEXT",
     "with --id-pattern: asks each unit's identity at its prompt (as in\n"
     "scripts, ^M a carriage return); recorded, on its tile and line"},
    {"", "id-pattern", "REGEX", "the identity is the first group of REGEX in the unit's answer"},
    {"", "start", "", "start the station at once"},
    {"h", "help", "", "this text"},
    {"V", "version", "", "the version"},
};

constexpr romwell::cli::Program kProgram{"romwell-station", kOptions,
                                         romwell::cli::Offer::Scripts, 19};

const char kUsage[] = R"(Usage: romwell-station [OPTION]... [SCRIPT]
The production station's window: every unit plugged into one of its ports is loaded with
the script, port by port, for as long as the station runs. One tile per port shows its
state (waiting for a unit, loading, PASS, FAIL and why, remove the unit) and its counts.
The window remembers the choices of its last Start; the options below replace them.

  SCRIPT           the loader script every unit runs
)";

const char kAfterOptions[] = R"(
The same station runs without a window: romwell-run --station --port PORT... SCRIPT.
)";

std::string help_text() {
  return kUsage + romwell::cli::options_help(kProgram) + kAfterOptions;
}

// A usage error: said on standard error, status 2.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "romwell-station: %s\nTry 'romwell-station --help'.\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // --help, --version and the completion's table answer before any window exists (no display
  // needed).
  using romwell::cli::entry;
  using romwell::cli::is_named;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (is_named(entry(kProgram, "help"), arg)) {
      std::fputs(help_text().c_str(), stdout);
      return 0;
    }
    if (is_named(entry(kProgram, "version"), arg)) {
      std::printf("romwell-station %s\n", ROMWELL_VERSION);
      return 0;
    }
    if (romwell::cli::asks_completion_table(arg)) {
      std::fputs(romwell::cli::completion_table(kProgram).c_str(), stdout);
      return 0;
    }
  }
  // The tests' time scale is read once, here, and said when it is set.
  std::fputs(romwell::test_time_scale_notice("romwell-station").c_str(), stderr);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("romwell-station"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("romwell")));

  QCommandLineParser parser;
  parser.addOptions(romwell::cli::parser_options(kProgram));
  auto isSet = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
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
  if (isSet("ini")) choices.settings = value("ini");
  if (isSet("record")) choices.record = value("record");
  if (isSet("strict")) choices.strict = true;
  if (isSet("id-command") != isSet("id-pattern")) {
    return usage_error("--id-command and --id-pattern go together: give both or neither");
  }
  if (isSet("id-command")) {
    choices.idCommand = value("id-command");
    choices.idPattern = value("id-pattern");
  }
  if (isSet("port")) {
    choices.ports = parser.values(QStringLiteral("port"));
    for (const QString& name : choices.ports) {
      if (!choices.typedPorts.contains(name)) choices.typedPorts << name;
    }
  }
  window.setChoices(choices);
  window.show();
  // A signal ends the program as Stop would, every load in progress recorded as interrupted,
  // and the window closes. The signal is heard in every event loop, a message box's own
  // included, and QCoreApplication::exit ends them all: a dialog on the screen never holds the
  // program.
  bool quitting = false;
  const romwell::QuitSignalListener quit([&] {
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
  if (isSet("start")) window.start();
  // A signal taken during a dialog of the start: exit() had no main loop to end yet.
  if (quitting && !window.running()) return window.lastResult();
  QApplication::exec();
  // 0 when every unit of the last shift passed (or none was loaded), 1 when any failed.
  return window.lastResult();
}
