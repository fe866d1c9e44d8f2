/*
 * Holds the options of romwell-run in one table and turns a command line into an action with its
 * checked options. The same table feeds the parser, the help and the completion table, so an
 * option is added there once and then read in parse_command_line. That function stops at the first
 * problem and reports it as a usage error. Afterwards unit_job and hub_config turn the accepted
 * options into what a unit's run and the hub connection need; hub_config is the step that reads
 * the token and the certificates.
 */
#include "runner/run_options.h"

#include <QCommandLineParser>

#include "cli/option_table.h"
#include "console/local_names.h"
#include "link/port_address.h"
#include "runner/unit_identity.h"

namespace romwell::run {

namespace {

// The highest line rate accepted, itself included. The usage error for --baud quotes it too, so
// the limit and the message stay the same.
constexpr int kMaxBaud = 4'000'000;

// romwell-run's options, in the order of its help.
constexpr cli::Option kOptions[] = {
    {"", "port", "PORT", R"(where the unit is: COMn, the path of a serial device, or a
port on the network, rfc2217://HOST:PORT or, a device
server's raw socket, tcp://HOST:PORT (IPv6 in brackets:
rfc2217://[ADDR]:PORT; ?ignore-cts for a line without CTS).
Give it several times to load several units at once.
Without it: the port of the settings file, COM1, then COM2.
COM n is the device named by ROMWELL_COMn, else
/dev/ttyS<n-1>: with neither --port nor ROMWELL_COM1 the
first device probed is /dev/ttyS0.)",
     cli::Offer::Ports, "Ports:", R"w(where the unit is: COMn (Device Manager lists the ports
under "Ports (COM & LPT)"), or a port on the network,
rfc2217://HOST:PORT or, a device server's raw socket,
tcp://HOST:PORT (IPv6 in brackets: rfc2217://[ADDR]:PORT;
?ignore-cts for a line without CTS: "COM5?ignore-cts").
Give it several times to load several units at once.
Without it: the port of the settings file, COM1, then COM2.
COM n is the port the environment variable ROMWELL_COMn
names (set ROMWELL_COM1=COM7), else COMn itself.)w"},
    {"", "baud", "N", "line rate, overriding position 2 of the settings file", cli::Offer::Rates},
    {"", "list-ports", "", "list the serial ports and the COM numbers, then exit", cli::Offer::Nothing,
     {}, "list the COM ports Windows knows (with their names and USB\nadapters' ids) and COM1 to COM16, then exit"},
    {"", "json", "", "with --list-ports: the list as one JSON object"},
    {"", "ini", "FILE", R"(settings file (default: LoaderDefault.ini in the working
folder; without it every setting keeps its default))",
     cli::Offer::SettingsFiles, "The run:"},
    {"", "yes", "", "never wait for Enter after a script message (_DM)"},
    {"", "check", "", "preflight only: read the script and settings, talk to no\nunit"},
    {"", "strict", "", "every preflight warning is an error (for production lines)"},
    {"q", "quiet", "", R"(only errors and the final status (no progress, no script
message that needs no answer))",
     cli::Offer::Nothing, "Output:"},
    {"v", "verbose", "", R"(also the settings file used, every pause and wait as it
starts, with its length, and for each upload how many of
its blocks were still queued for the line (in the port or
its driver) when handed over)"},
    {"V", "version", "", "print the version and exit"},
    {"h", "help", "", "this text"},
    {"", "record", "FILE", R"(append the run record (JSON Lines) to FILE, never truncating
it; "-" for standard output (what the unit says then goes to
standard error). Every line has the UTC time ("time") and
the run's id ("run"); each unit's lines begin with its
"unit_start" (run, unit, device, unit_id).)",
     cli::Offer::Files, "The record:"},
    {"", "id-command", "TEXT", R"(sent at the unit's prompt once it is found, before the
script; written as in scripts (^M for a carriage return))",
     cli::Offer::Nothing, "The unit's identity (its serial number, for the record):"},
    {"", "id-pattern", "REGEX", R"(the identity is the first capture group of REGEX in what
the unit answers before its prompt comes back (within the
prompt timeout); recorded as "unit_id" and named in the
summary. Both options or neither. A unit that gives no
identity is loaded with unit_id null; with --strict it
fails (exit 1, nothing of the script sent). For example:
--id-command 'SN^M' --id-pattern 'Serial: (\S+)')"},
    {"", "station", "", R"(a production station for a shift: every --port loops on its
own, loading each unit that answers there, then waiting until
that unit has gone (its device went away or it stopped
answering) before it waits for the next; a missing device is
waited for. One line per finished unit; ends on Ctrl-C,
SIGTERM, SIGHUP or after --count units. Needs at least one
--port; not with --check. For example:
romwell-run --station --port COM3 --port COM4 flash.sld)",
     cli::Offer::Nothing, "The station:"},
    {"", "count", "N", "with --station: stop after N units in all"},
    {"", "hub", "URL", R"(also send every record line to romwell-hub at URL
(http://HOST:PORT or https://...), with or without --record;
the lines go through a spool on disk first, so loading never
waits on the hub: lines the hub has not taken stay there and
the next run with the same spool sends them first. The token
comes from ROMWELL_HUB_TOKEN or --hub-token-file.)",
     cli::Offer::Nothing, "The hub (romwell-hub):"},
    {"", "hub-token-file", "FILE", R"(the station's hub token: the first line of FILE (else
the environment's ROMWELL_HUB_TOKEN); never on the command
line)",
     cli::Offer::Files},
    {"", "hub-ca", "FILE", R"(with an https:// hub: trust only the PEM certificates in
FILE (a factory's own certificate authority, or the hub's
self-signed certificate) for the hub's certificate, instead
of the system's authorities)",
     cli::Offer::Files},
    {"", "hub-spool", "DIR", R"(the spool folder (default $XDG_STATE_HOME/romwell/spool,
that is ~/.local/state/romwell/spool))",
     cli::Offer::Folders},
    {"", "hub-spool-max", "MIB", R"(the spool's bound in MiB (default 64); when it is full,
new lines go to the record only, and that is said)"},
};

constexpr cli::Program kProgram{"romwell-run", kOptions, cli::Offer::Scripts, 18};

// help_text joins the parts with nothing between them, so each text brings its own line breaks:
// this one ends in one, and the two that follow the options begin with one.
const char kUsage[] = R"(Usage: romwell-run [OPTION]... SCRIPT
  or:  romwell-run --list-ports [--json]
Runs the loader script SCRIPT against the unit, without windows.
)";

// What follows the options, on every system; then each system's examples.
const char kAfterOptions[] = R"(
Every run first checks the script, its upload files and the settings; an
error there ends the run before any port is opened. Messages and status texts
go to standard error, what the unit says to standard output.

Exit status: 0 script completed; 1 script failed, stopped, interrupted, the
preflight check found an error, or the record could not be written (the run
says at its end whether the firmware went in); 2 no unit, a port error, or bad
arguments. With --station: 0 when every unit passed, 1 when any failed or was
interrupted, the preflight check found an error or the record could not be
written, 2 bad arguments.
)";

const char kExamples[] = R"(
Examples:
  romwell-run --check flash.sld
  romwell-run --port /dev/ttyUSB0 --port rfc2217://192.168.1.40:4001 flash.sld
  romwell-run --yes --strict --port COM3 --record unit-0042.jsonl -q flash.sld
)";

// A raw string, so the backslashes in the path stand as written.
const char kExamplesWindows[] = R"(
Examples:
  romwell-run --check flash.sld
  romwell-run --port COM5 --port rfc2217://192.168.1.40:4001 flash.sld
  romwell-run --yes --strict --port COM3 --record C:\line3\unit-0042.jsonl -q flash.sld
  set ROMWELL_COM1=COM7
  romwell-run --yes flash.sld
)";

std::optional<int> parse_baud(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  // toInt accepts a leading plus, so that is refused separately; text that is no number or
  // overflows an int leaves `ok` false. "9600" gives 9600, while "+9600", "0" and "4000001" give
  // nullopt.
  if (!ok || value < 1 || value > kMaxBaud || text.startsWith('+')) return std::nullopt;
  return value;
}

}  // namespace

// The system is a parameter and not the one the program is built for, so either help text can be
// made anywhere.
std::string help_text(cli::Platform platform) {
  return kUsage + cli::options_help(kProgram, platform) +
         kAfterOptions + (platform == cli::Platform::Windows ? kExamplesWindows : kExamples);
}

std::string completion_table_text() {
  return cli::completion_table(kProgram);
}

// Copies only what concerns the run of one unit. Ports, the record, the hub and the station's
// options stay in RunOptions for the caller to use.
UnitJob unit_job(const RunOptions& o) {
  UnitJob job;
  job.script = o.script;
  job.baud = o.baud;
  job.strict = o.strict;
  job.quiet = o.quiet;
  job.verbose = o.verbose;
  // The query needs both halves. parse_command_line already refuses one without the other, so for
  // options that come from there this means both or none.
  if (o.idCommand && o.idPattern) job.identity = IdentityQuery{*o.idCommand, *o.idPattern};
  return job;
}

// Works through the URL, the token and the certificates in that order and gives up at the first
// that fails, returning nullopt with the reason in `error`. A configuration is returned only when
// every part asked for could be had.
std::optional<spool::HubConfig> hub_config(const RunOptions& o, std::string& error) {
  spool::HubConfig config;
  std::string why;
  // RunOptions keeps the URL as text, so it is parsed again here. Without --hub there is nothing
  // to parse, and the error below says so instead of using the empty `why`.
  const auto url = o.hub ? spool::parse_hub_url(QString::fromStdString(*o.hub), why) : std::nullopt;
  if (!url) {
    error = o.hub ? why : "no --hub given";
    return std::nullopt;
  }
  config.url = *url;
  // nullopt stands for no --hub-token-file; the help gives ROMWELL_HUB_TOKEN as the source in that
  // case.
  const auto token = spool::read_hub_token(
      o.hubTokenFile ? std::optional(name_from_bytes(*o.hubTokenFile)) : std::nullopt, error);
  if (!token) return std::nullopt;
  config.token = *token;
  // Without --hub-ca the certificates in the configuration stay as they are by default; if the
  // file was given but can't be used, there is no configuration at all.
  if (o.hubCa) {
    const auto certificates = spool::read_hub_ca(name_from_bytes(*o.hubCa), error);
    if (!certificates) return std::nullopt;
    config.caCertificates = *certificates;
  }
  config.spoolFolder = o.hubSpool ? name_from_bytes(*o.hubSpool) : spool::default_spool_folder();
  config.spoolMaxBytes = o.hubSpoolMax;
  return config;
}

std::string version_text() {
  return std::string("romwell-run ") + ROMWELL_VERSION + "\n";
}

// Checks in a fixed order: syntax, then the actions that need nothing else, then each option with
// the rules that tie it to others, and the SCRIPT last. The first problem found is the only one
// reported. `arguments` must not include the program's name.
CommandLine parse_command_line(const QStringList& arguments) {
  QCommandLineParser parser;
  // Lets short options be joined: -qv is read as -q and -v, so a long option needs its two dashes.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  // Options count wherever they stand, also after the SCRIPT, as in: romwell-run flash.sld --yes.
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  parser.addOptions(cli::parser_options(kProgram));
  auto isSet = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
  auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };

  CommandLine result;
  // Returns a copy of the result marked as a usage error. Options read before the failure are
  // still in it, so a caller must look at the action first.
  auto fail = [&](const QString& why) {
    result.action = Action::UsageError;
    result.error = why.toStdString();
    return result;
  };
  // parse() takes the first item for the program's name and skips it; without the one put in
  // front, the first real argument would be lost.
  if (!parser.parse(QStringList{"romwell-run"} + arguments)) return fail(parser.errorText());
  // This and the two actions after it return before any value is checked, so --help works beside a
  // bad --baud. An unknown option still fails, because the parser refuses it above.
  if (parser.isSet(QString::fromLatin1(cli::kCompletionTable))) {
    result.action = Action::CompletionTable;
    return result;
  }
  if (isSet("help")) {
    result.action = Action::Help;
    return result;
  }
  if (isSet("version")) {
    result.action = Action::Version;
    return result;
  }
  RunOptions& o = result.options;
  // parser.value() returns the last of several values, so a repeated option would silently replace
  // the earlier one. The list has every option that takes a value except --port, which is meant to
  // repeat; a new one with a single value belongs here too.
  for (const char* single : {"ini", "baud", "record", "count", "id-command", "id-pattern", "hub",
                             "hub-token-file", "hub-ca", "hub-spool", "hub-spool-max"}) {
    if (parser.values(QString::fromLatin1(single)).size() > 1) {
      return fail(QStringLiteral("--%1 may be given only once").arg(QString::fromLatin1(single)));
    }
  }
  // Names are kept as the bytes given.
  auto bytes = [](const QString& name) { return name_to_bytes(name); };
  if (isSet("ini")) o.ini = bytes(value("ini"));
  // The ports are kept in the order given. An empty value is refused here, for example from a
  // shell variable that was not set.
  for (const QString& given : parser.values(QStringLiteral("port"))) {
    if (given.isEmpty()) {
      return fail(QString::fromStdString("--port needs COMn, a device path, " +
                                         network_port_forms()));
    }
    o.ports.push_back(bytes(given));
  }
  if (isSet("baud")) {
    o.baud = parse_baud(value("baud"));
    if (!o.baud) {
      return fail("--baud '" + value("baud") + "': expected a line rate from 1 to " +
                  QString::number(kMaxBaud));
    }
  }
  if (isSet("record")) {
    // "-" is passed on like any file name; only an empty value is refused at this point.
    if (value("record").isEmpty()) return fail("--record needs a file, or - for standard output");
    o.record = bytes(value("record"));
  }
  o.yes = isSet("yes");
  o.check = isSet("check");
  o.strict = isSet("strict");
  o.quiet = isSet("quiet");
  o.verbose = isSet("verbose");
  if (o.quiet && o.verbose) return fail("--quiet and --verbose exclude each other");
  // Once this has passed, --id-command being set means --id-pattern is set as well, so the next
  // block tests only the first.
  if (isSet("id-command") != isSet("id-pattern")) {
    return fail("--id-command and --id-pattern go together: give both or neither");
  }
  if (isSet("id-command")) {
    if (value("id-command").isEmpty()) {
      return fail("--id-command needs the text to send, as in scripts: 'SN^M'");
    }
    // An empty answer means the pattern can be used. Checking it now reports a bad pattern as a
    // usage error, before a run begins.
    const std::string why = identity_pattern_error(value("id-pattern"));
    if (!why.empty()) return fail(QString::fromStdString(why));
    o.idCommand = value("id-command").toStdString();
    o.idPattern = value("id-pattern").toStdString();
  }
  if (isSet("hub")) {
    std::string why;
    // Parsed only to refuse a bad URL early; the text is what is kept, and hub_config parses it
    // again.
    if (!spool::parse_hub_url(value("hub"), why)) return fail(QString::fromStdString(why));
    o.hub = value("hub").toStdString();
  }
  // Relies on o.hub, so it has to come after the block that sets it. Past this loop, the options
  // below can count on a hub being there.
  for (const char* needsHub : {"hub-token-file", "hub-ca", "hub-spool", "hub-spool-max"}) {
    if (isSet(needsHub) && !o.hub) {
      return fail(QStringLiteral("--%1 goes with --hub").arg(QString::fromLatin1(needsHub)));
    }
  }
  if (isSet("hub-token-file")) {
    if (value("hub-token-file").isEmpty()) return fail("--hub-token-file needs a file");
    o.hubTokenFile = bytes(value("hub-token-file"));
  }
  if (isSet("hub-ca")) {
    if (value("hub-ca").isEmpty()) return fail("--hub-ca needs a file of PEM certificates");
    if (!value("hub").startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
      return fail("--hub-ca goes with an https:// hub");
    }
    o.hubCa = bytes(value("hub-ca"));
  }
  if (isSet("hub-spool")) {
    if (value("hub-spool").isEmpty()) return fail("--hub-spool needs a folder");
    o.hubSpool = bytes(value("hub-spool"));
  }
  if (isSet("hub-spool-max")) {
    std::string why;
    // The text is turned into the limit by parse_spool_max; without the option, o.hubSpoolMax
    // keeps the value RunOptions starts with.
    const auto max = spool::parse_spool_max(value("hub-spool-max"), why);
    if (!max) return fail(QString::fromStdString(why));
    o.hubSpoolMax = *max;
  }
  // Set before the return for --list-ports, which is the one action that goes with it.
  o.json = isSet("json");
  // Returns before a SCRIPT is asked for, and before --station, --count and the positional
  // arguments are looked at. The checks above have already been applied, so a bad --baud is an
  // error here too.
  if (isSet("list-ports")) {
    result.action = Action::ListPorts;
    return result;
  }
  if (o.json) return fail("--json goes with --list-ports");
  o.station = isSet("station");
  if (isSet("count")) {
    if (!o.station) return fail("--count goes with --station");
    bool ok = false;
    const QString text = value("count");
    const int n = text.toInt(&ok, 10);
    // The same rule as for the baud rate, without an upper limit beyond what an int holds: "1" is
    // the smallest count, while "0", "+5" and "ten" are refused.
    if (!ok || n < 1 || text.startsWith('+')) {
      return fail("--count '" + text + "': expected a number of units, 1 or more");
    }
    o.count = n;
  }
  if (o.station) {
    // A station takes its ports from the command line alone; the fallback to the settings file,
    // COM1 and COM2 that the help describes for --port is not open to it.
    if (o.ports.empty()) return fail("--station needs at least one --port");
    if (o.check) return fail("--check talks to no unit: it does not go with --station");
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) return fail("no SCRIPT given");
  // The message names the second argument, which helps when a file name with a space was not
  // quoted: "my flash.sld" arrives as two.
  if (positional.size() > 1)
    return fail("only one SCRIPT may be given: '" + positional[1] + "' is one more");
  // Success sets no action, so the result keeps the one CommandLine starts with.
  o.script = bytes(positional[0]);
  return result;
}

}  // namespace romwell::run
