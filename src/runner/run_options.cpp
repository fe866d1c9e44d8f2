#include "runner/run_options.h"

#include <QCommandLineParser>

#include "console/local_names.h"
#include "link/port_address.h"
#include "runner/unit_identity.h"

namespace romwell::run {

namespace {

constexpr int kMaxBaud = 4'000'000;

const char kHelp[] = R"(Usage: romwell-run [OPTION]... SCRIPT
  or:  romwell-run --list-ports [--json]
Runs the loader script SCRIPT against the unit, without windows.

Ports:
  --port PORT     where the unit is: COMn, the path of a serial device, or a
                  port on the network, rfc2217://HOST:PORT or, a device
                  server's raw socket, tcp://HOST:PORT (IPv6 in brackets:
                  rfc2217://[ADDR]:PORT; ?ignore-cts for a line without CTS).
                  Give it several times to load several units at once.
                  Without it: the port of the settings file, COM1, then COM2.
                  COM n is the device named by ROMWELL_COMn, else
                  /dev/ttyS<n-1>: with neither --port nor ROMWELL_COM1 the
                  first device probed is /dev/ttyS0.
  --baud N        line rate, overriding position 2 of the settings file
  --list-ports    list the serial ports and the COM numbers, then exit
  --json          with --list-ports: the list as one JSON object

The run:
  --ini FILE      settings file (default: LoaderDefault.ini in the working
                  folder; without it every setting keeps its default)
  --yes           never wait for Enter after a script message (_DM)
  --check         preflight only: read the script and settings, talk to no
                  unit
  --strict        every preflight warning is an error (for production lines)

Output:
  -q, --quiet     only errors and the final status (no progress, no script
                  message that needs no answer)
  -v, --verbose   also the settings file used, and every pause and wait as
                  it starts, with its length
  -V, --version   print the version and exit
  -h, --help      this text

The record:
  --record FILE   append the run record (JSON Lines) to FILE, never truncating
                  it; "-" for standard output (what the unit says then goes to
                  standard error). Every line has the UTC time ("time") and
                  the run's id ("run"); each unit's lines begin with its
                  "unit_start" (run, unit, device, unit_id).

The unit's identity (its serial number, for the record):
  --id-command TEXT
                  sent at the unit's prompt once it is found, before the
                  script; written as in scripts (^M for a carriage return)
  --id-pattern REGEX
                  the identity is the first capture group of REGEX in what
                  the unit answers before its prompt comes back (within the
                  prompt timeout); recorded as "unit_id" and named in the
                  summary. Both options or neither. A unit that gives no
                  identity is loaded with unit_id null; with --strict it
                  fails (exit 1, nothing of the script sent). For example:
                  --id-command 'SN^M' --id-pattern 'Serial: (\S+)'

The station:
  --station       a production station for a shift: every --port loops on its
                  own, loading each unit that answers there, then waiting until
                  that unit has gone (its device went away or it stopped
                  answering) before it waits for the next; a missing device is
                  waited for. One line per finished unit; ends on Ctrl-C,
                  SIGTERM, SIGHUP or after --count units. Needs at least one
                  --port; not with --check. For example:
                  romwell-run --station --port COM3 --port COM4 flash.sld
  --count N       with --station: stop after N units in all

Every run first checks the script, its upload files and the settings; an
error there ends the run before any port is opened. Messages and status texts
go to standard error, what the unit says to standard output.

Exit status: 0 script completed; 1 script failed, stopped, interrupted, the
preflight check found an error, or the record could not be written (the run
says at its end whether the firmware went in); 2 no unit, a port error, or bad
arguments. With --station: 0 when every unit passed, 1 when any failed or was
interrupted, the preflight check found an error or the record could not be
written, 2 bad arguments.

Examples:
  romwell-run --check flash.sld
  romwell-run --port /dev/ttyUSB0 --port rfc2217://192.168.1.40:4001 flash.sld
  romwell-run --yes --strict --port COM3 --record unit-0042.jsonl -q flash.sld
)";

std::optional<int> parse_baud(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  if (!ok || value < 1 || value > kMaxBaud || text.startsWith('+')) return std::nullopt;
  return value;
}

}  // namespace

std::string help_text() {
  return kHelp;
}

std::string version_text() {
  return std::string("romwell-run ") + ROMWELL_VERSION + "\n";
}

CommandLine parse_command_line(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  const QCommandLineOption ini(QStringLiteral("ini"), QStringLiteral("ini"),
                               QStringLiteral("FILE"));
  const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("port"),
                                QStringLiteral("PORT"));
  const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("baud"),
                                QStringLiteral("N"));
  const QCommandLineOption yes("yes");
  const QCommandLineOption check("check");
  const QCommandLineOption strict("strict");
  const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("record"),
                                  QStringLiteral("FILE"));
  const QCommandLineOption quiet(QStringList{"q", "quiet"});
  const QCommandLineOption verbose(QStringList{"v", "verbose"});
  const QCommandLineOption station("station");
  const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("count"),
                                 QStringLiteral("N"));
  const QCommandLineOption listPorts("list-ports");
  const QCommandLineOption json("json");
  const QCommandLineOption version(QStringList{"V", "version"});
  const QCommandLineOption help(QStringList{"h", "help"});
  const QCommandLineOption idCommand(QStringLiteral("id-command"), QStringLiteral("id-command"),
                                     QStringLiteral("TEXT"));
  const QCommandLineOption idPattern(QStringLiteral("id-pattern"), QStringLiteral("id-pattern"),
                                     QStringLiteral("REGEX"));
  parser.addOptions({ini, port, baud, yes, check, strict, record, quiet, verbose, listPorts, json,
                     version, help, station, count});
  parser.addOptions({idCommand, idPattern});

  CommandLine result;
  auto fail = [&](const QString& why) {
    result.action = Action::UsageError;
    result.error = why.toStdString();
    return result;
  };
  if (!parser.parse(QStringList{"romwell-run"} + arguments)) return fail(parser.errorText());
  if (parser.isSet(help)) {
    result.action = Action::Help;
    return result;
  }
  if (parser.isSet(version)) {
    result.action = Action::Version;
    return result;
  }
  RunOptions& o = result.options;
  for (const auto* single :
       {&ini, &baud, &record, &count, &idCommand, &idPattern}) {
    if (parser.values(*single).size() > 1) {
      return fail("--" + single->names().constLast() + " may be given only once");
    }
  }
  // Names are kept as the bytes given.
  auto bytes = [](const QString& name) { return name_to_bytes(name); };
  if (parser.isSet(ini)) o.ini = bytes(parser.value(ini));
  for (const QString& value : parser.values(port)) {
    if (value.isEmpty()) {
      return fail(QString::fromStdString("--port needs COMn, a device path, " +
                                         network_port_forms()));
    }
    o.ports.push_back(bytes(value));
  }
  if (parser.isSet(baud)) {
    o.baud = parse_baud(parser.value(baud));
    if (!o.baud) {
      return fail("--baud '" + parser.value(baud) + "': expected a line rate from 1 to " +
                  QString::number(kMaxBaud));
    }
  }
  if (parser.isSet(record)) {
    if (parser.value(record).isEmpty())
      return fail("--record needs a file, or - for standard output");
    o.record = bytes(parser.value(record));
  }
  o.yes = parser.isSet(yes);
  o.check = parser.isSet(check);
  o.strict = parser.isSet(strict);
  o.quiet = parser.isSet(quiet);
  o.verbose = parser.isSet(verbose);
  if (o.quiet && o.verbose) return fail("--quiet and --verbose exclude each other");
  if (parser.isSet(idCommand) != parser.isSet(idPattern)) {
    return fail("--id-command and --id-pattern go together: give both or neither");
  }
  if (parser.isSet(idCommand)) {
    if (parser.value(idCommand).isEmpty()) {
      return fail("--id-command needs the text to send, as in scripts: 'SN^M'");
    }
    const std::string why = identity_pattern_error(parser.value(idPattern));
    if (!why.empty()) return fail(QString::fromStdString(why));
    o.idCommand = parser.value(idCommand).toStdString();
    o.idPattern = parser.value(idPattern).toStdString();
  }
  o.json = parser.isSet(json);
  if (parser.isSet(listPorts)) {
    result.action = Action::ListPorts;
    return result;
  }
  if (o.json) return fail("--json goes with --list-ports");
  o.station = parser.isSet(station);
  if (parser.isSet(count)) {
    if (!o.station) return fail("--count goes with --station");
    bool ok = false;
    const QString text = parser.value(count);
    const int n = text.toInt(&ok, 10);
    if (!ok || n < 1 || text.startsWith('+')) {
      return fail("--count '" + text + "': expected a number of units, 1 or more");
    }
    o.count = n;
  }
  if (o.station) {
    if (o.ports.empty()) return fail("--station needs at least one --port");
    if (o.check) return fail("--check talks to no unit: it does not go with --station");
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) return fail("no SCRIPT given");
  if (positional.size() > 1)
    return fail("only one SCRIPT may be given: '" + positional[1] + "' is one more");
  o.script = bytes(positional[0]);
  return result;
}

}  // namespace romwell::run
