// The command line of romwell-run: its options, their checks and the help text.
//
// GNU conventions through QCommandLineParser: "--opt=value" and "--opt value", "-qv" for
// "-q -v", "--" ends the options. A usage error is one line naming what is wrong; the caller
// adds "Try 'romwell-run --help'." and exits 2.
#pragma once

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace romwell::run {

struct RunOptions {
  std::optional<std::string> ini;
  std::vector<std::string> ports;  // as given, in order; empty: the configured port, COM1, COM2
  std::optional<int> baud;
  bool yes = false;
  bool check = false;
  bool strict = false;  // every preflight warning is an error
  std::optional<std::string> record;  // a path, or "-" for standard output
  bool quiet = false;
  bool verbose = false;
  bool json = false;  // --list-ports as JSON
  std::string script;
  // A production station (--station): every port loops on its own; --count N units in all.
  bool station = false;
  std::optional<int> count;
  // The unit's identity: the command sent at its prompt (as written in scripts, "^M" for a
  // carriage return) and the pattern whose first capture group in the answer is the identity.
  // Both or neither; the pattern is valid and has a group.
  std::optional<std::string> idCommand;
  std::optional<std::string> idPattern;
  // Internal: this process runs one unit of a run of several and reports to its parent
  // through standard output; settingsName is how the parent names the settings it read.
  bool unitChannel = false;
  std::optional<std::string> settingsName;
  // Internal: a station's unit; the station holds the port's lock for it through this
  // descriptor, handed down to this process (see PortHold).
  std::optional<int> heldLock;
  // Internal, for a unit's child: the run id its lines carry (else it makes one), and whether
  // its parent wrote the unit's unit_start and asked its identity already (a station).
  std::optional<std::string> runId;
  bool unitStarted = false;
};

enum class Action { Run, ListPorts, Help, Version, UsageError };

struct CommandLine {
  Action action = Action::Run;
  RunOptions options;
  std::string error;  // UsageError: what is wrong, one line
};

// `arguments` without the program name; names in them as name_from_bytes makes them
// (console/local_names.h), so the options hold each name's very bytes.
CommandLine parse_command_line(const QStringList& arguments);

std::string help_text();
std::string version_text();

// What a parent tells the child that runs one of its units.
struct ChildRun {
  // The unit's run id, on every line the child writes; empty: the child makes its own.
  std::string runId;
  // The parent has written this unit's unit_start and asked its identity already (a station
  // that asks in its own probe): the child writes no unit_start and asks nothing.
  bool unitStarted = false;
  // The descriptor through which a station holds the port's lock for the unit (see PortHold),
  // handed down to the child as the same number; -1: none.
  int heldLock = -1;
};

// The arguments that make a child process run one unit of `options` on `port`, with the
// settings read from `settingsCopy` and named `settingsName` (both empty: none). Names are
// passed as child_name writes them (console/local_names.h), which the child's parser undoes.
// The identity options go along unless `child.unitStarted`.
QStringList unit_arguments(const RunOptions& options, const std::string& port,
                           const std::string& settingsCopy, const std::string& settingsName,
                           const ChildRun& child = {});

}  // namespace romwell::run
