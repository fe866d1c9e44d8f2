// romwell-run: the loader without windows, for consoles, production lines and CI.
//
//   romwell-run [--ini FILE] [--port PORT] [--yes] SCRIPT
//
// Exit status: 0 when the script was read to its end without a stop; 1 when the script could
// not be opened, a command stopped it, an upload failed or the run was interrupted; 2 when no
// unit was found or the arguments are wrong.
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/script_reader.h"
#include "link/any_com_port.h"
#include "link/com_names.h"
#include "link/port_probe.h"
#include "settings/settings_file.h"
#include "tools/console_desk.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitScriptFailed = 1;
constexpr int kExitNoUnit = 2;

constexpr char kUsage[] =
    "usage: romwell-run [--ini FILE] [--port PORT] [--yes] SCRIPT\n"
    "\n"
    "Runs the loader script SCRIPT against the unit, without windows.\n"
    "\n"
    "  --ini FILE   settings file to read (default: LoaderDefault.ini in the working folder;\n"
    "               a missing default file leaves every setting at its default)\n"
    "  --port PORT  COMn, the path of a serial device, or rfc2217://HOST:PORT[?ignore-cts]\n"
    "               (a port on the network); the unit must answer there.\n"
    "               Without it: the configured port, then COM1, then COM2.\n"
    "  --yes        never wait for Enter after a script message (_DM)\n"
    "  --help       this text\n"
    "\n"
    "COM n is the device named by ROMWELL_COMn, else /dev/ttyS<n-1>.\n"
    "Messages and status texts go to standard error, what the unit says to standard output.\n"
    "Exit status: 0 script completed, 1 script failed or stopped, 2 no unit or bad arguments.\n";

struct Arguments {
  std::optional<std::string> ini;
  std::optional<std::string> port;
  bool yes = false;
  std::string script;
};

int usage_error(const std::string& why) {
  std::fprintf(stderr, "romwell-run: %s\n%s", why.c_str(), kUsage);
  return kExitNoUnit;
}

// The number n of a "COMn" argument, or nothing.
std::optional<int> com_number(const std::string& text) {
  if (text.size() < 4 || (text.compare(0, 3, "COM") != 0 && text.compare(0, 3, "com") != 0)) {
    return std::nullopt;
  }
  int n = 0;
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || n > 65535) return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  return n >= 1 && n <= 65535 ? std::optional<int>(n) : std::nullopt;
}

// One line on standard error: where the run was when it was told to stop.
void report_interruption(const romwell::LoaderState& state, const romwell::ConsoleDesk& desk) {
  std::string where = "romwell-run: interrupted";
  if (state.ScriptFileLine > 0) {
    where +=
        " at script line " + std::to_string(state.ScriptFileLine) + " (" + state.LineCopy + ")";
  }
  if (const std::string upload = desk.uploadActivity(); !upload.empty()) where += ", " + upload;
  std::fprintf(stderr, "%s\n", where.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)name;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitSuccess;
    } else if (arg == "--yes") {
      args.yes = true;
    } else if (arg == "--ini") {
      args.ini = value("--ini");
      if (!args.ini) return usage_error("--ini needs a file");
    } else if (arg == "--port") {
      args.port = value("--port");
      if (!args.port || args.port->empty()) return usage_error("--port needs COMn or a device");
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return usage_error("unknown option " + arg);
    } else if (args.script.empty()) {
      args.script = arg;
    } else {
      return usage_error("only one SCRIPT may be given");
    }
  }
  if (args.script.empty()) return usage_error("no SCRIPT given");

  // Qt's own event dispatcher: a transfer processes events after every block, and the glib
  // one costs several times as much per pass.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  romwell::LoaderState state;
  romwell::AnyComPort port;
  romwell::ConsoleDesk desk({.assumeYes = args.yes});
  desk.installSignalHandlers();
  port.setDataListener([&desk](std::string_view bytes) { desk.showUnitOutput(bytes); });
  romwell::Loader loader{state, port, desk};

  // A settings file named on the command line must be read; the default one may be missing.
  const auto settings =
      args.ini ? romwell::read_defaults(loader, *args.ini) : romwell::read_defaults(loader);
  if (settings == romwell::SettingsRead::Refused ||
      (args.ini && settings == romwell::SettingsRead::Missing)) {
    return usage_error("cannot read the settings file " +
                       (args.ini ? *args.ini : "LoaderDefault.ini"));
  }
  // An unattended run: the settings' own automatic script is not run, and a port that never
  // answered is not opened blindly.
  state.AutomaticMode = true;

  bool found = false;
  std::string where;
  std::optional<std::string> given_port;
  desk.setPortNamer([&](int n) -> std::optional<romwell::ConsoleDesk::PortName> {
    if (n < 1) return std::nullopt;
    return romwell::ConsoleDesk::PortName{n == state.PortUnderTest && given_port ? *given_port : "",
                                          romwell::device_for_com(n)};
  });
  if (args.port) {
    int number = 0;
    if (const auto n = com_number(*args.port)) {
      number = *n;
    } else {
#ifdef _WIN32
      if (!romwell::is_network_port_name(*args.port)) {
        return usage_error("--port takes COMn or rfc2217://HOST:PORT on this system");
      }
#endif
      // A device path or a network port: run it as COM1 of this process.
      number = 1;
      qputenv("ROMWELL_COM1", QByteArray::fromStdString(*args.port));
    }
    state.PortUnderTest = number;
    given_port = *args.port;
    found = romwell::check_com(loader);
    where = desk.namePorts("COM" + std::to_string(number));
  } else {
    found = romwell::find_unit(loader) != -1;
    where = (state.ConfiguredPort > 0 ? "COM" + std::to_string(state.ConfiguredPort) + ", " : "") +
            "COM1 or COM2";
    where = desk.namePorts(where);
  }
  if (desk.quitRequested()) {
    std::fprintf(stderr, "romwell-run: interrupted while looking for the unit on %s\n",
                 where.c_str());
    desk.finishUnitOutput();
    return kExitScriptFailed;
  }
  if (!found) {
    const std::string why = port.lastOpenError().empty() ? "" : " (" + port.lastOpenError() + ")";
    std::fprintf(stderr, "romwell-run: no unit answered on %s%s\n", where.c_str(), why.c_str());
    desk.finishUnitOutput();
    return kExitNoUnit;
  }

  state.ScriptPath = args.script;
  const auto outcome = romwell::run_script(loader);
  if (outcome == romwell::ScriptOutcome::Interrupted) report_interruption(state, desk);
  port.setOpen(false);
  desk.finishUnitOutput();
  return outcome == romwell::ScriptOutcome::Completed ? kExitSuccess : kExitScriptFailed;
}
