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
     romwell::cli::Offer::Ports, {},
     "a port to run: COMn (as Device Manager lists it), rfc2217://host:port\n"
     "or tcp://host:port; repeat it for each port (replaces the remembered\n"
     "ports)"},
    {"", "strict", "", "every warning of the script's check is an error"},
    {"", "id-command", "TEXT",
     "with --id-pattern: asks each unit's identity at its prompt (as in\n"
     "scripts, ^M a carriage return); recorded, on its tile and line"},
    {"", "id-pattern", "REGEX", "the identity is the first group of REGEX in the unit's answer"},
    {"", "hub", "URL",
     "also send the record's lines to romwell-hub at URL (http:// or\n"
     "https://), through a spool on disk: loading never waits on the hub",
     romwell::cli::Offer::Nothing},
    {"", "hub-token-file", "FILE",
     "the station's hub token, the first line of FILE (else the\n"
     "environment's ROMWELL_HUB_TOKEN); the window remembers the file's\n"
     "name, never the token",
     romwell::cli::Offer::Files},
    {"", "hub-ca", "FILE",
     "with an https:// hub: trust only the PEM certificates in FILE (a\n"
     "factory's own certificate authority, or the hub's self-signed\n"
     "certificate) instead of the system's authorities",
     romwell::cli::Offer::Files},
    {"", "hub-spool", "DIR",
     "the spool folder (default ~/.local/state/romwell/spool, or\n"
     "$XDG_STATE_HOME/romwell/spool)",
     romwell::cli::Offer::Folders},
    {"", "hub-spool-max", "MIB",
     "the spool's bound in MiB (default 64); when full, new lines go to\n"
     "the record only, and the window says so"},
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
The choices are remembered in ~/.config/Romwell/romwell-station.ini ($XDG_CONFIG_HOME
when set), their files by absolute names. COM n is the port ROMWELL_COMn names, else
/dev/ttyS<n-1>.
The same station runs without a window: romwell-run --station --port PORT... SCRIPT.
)";

const char kAfterOptionsWindows[] = R"(
The choices are remembered in %APPDATA%\Romwell\romwell-station.ini, their files by
absolute names. COM n is the port the environment variable ROMWELL_COMn names
(set ROMWELL_COM1=COM7), else COMn itself.
The same station runs without a window: romwell-run --station --port PORT... SCRIPT.
)";

std::string help_text() {
  const bool windows = romwell::cli::kThisPlatform == romwell::cli::Platform::Windows;
  return kUsage + romwell::cli::options_help(kProgram) +
         (windows ? kAfterOptionsWindows : kAfterOptions);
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
  const QStringList arguments =
      QStringList{QStringLiteral("romwell-station")} + romwell::program_arguments(argc, argv);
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
  if (isSet("hub")) {
    std::string error;
    if (!romwell::spool::parse_hub_url(value("hub"), error)) return usage_error(error);
    choices.hub = value("hub");
  }
  if (isSet("hub-token-file")) choices.hubTokenFile = value("hub-token-file");
  std::int64_t spoolMax = romwell::spool::kDefaultSpoolMiB << 20;
  if (isSet("hub-spool-max")) {
    std::string error;
    const auto max = romwell::spool::parse_spool_max(value("hub-spool-max"), error);
    if (!max) return usage_error(error);
    spoolMax = *max;
  }
  window.setHubSpool(isSet("hub-spool") ? value("hub-spool") : QString(), spoolMax);
  if (isSet("hub-ca")) {
    if (value("hub-ca").isEmpty()) return usage_error("--hub-ca needs a file of PEM certificates");
    window.setHubCa(value("hub-ca"));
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
  if (quitting && !window.running()) {
    window.finishHub();
    return window.lastResult();
  }
  QApplication::exec();
  // What the hub has not taken yet: a short moment to send it, the rest stays in the spool.
  window.finishHub();
  // 0 when every unit of the last shift passed (or none was loaded), 1 when any failed.
  return window.lastResult();
}
