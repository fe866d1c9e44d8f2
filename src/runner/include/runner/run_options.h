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

#include "cli/option_table.h"
#include "runner/unit_job.h"
#include "spool/hub_config.h"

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
  // The hub the record's lines are also sent to (--hub, checked), its token file, its spool
  // folder and the spool's bound in bytes. The token itself is read where the run starts
  // (hub_config), never held here.
  std::optional<std::string> hub;
  std::optional<std::string> hubTokenFile;
  std::optional<std::string> hubCa;  // --hub-ca: its file, read by hub_config
  std::optional<std::string> hubSpool;
  std::int64_t hubSpoolMax = spool::kDefaultSpoolMiB << 20;
};

// The hub's settings of this command line, with its token (spool/hub_config.h); nothing with
// `error` set when the token cannot be had. Only with --hub.
std::optional<spool::HubConfig> hub_config(const RunOptions& options, std::string& error);

// The run API's job for each unit of this command line (its settings not yet read).
UnitJob unit_job(const RunOptions& options);

// CompletionTable: the hidden --completion-table, which the build reads (cli/option_table.h).
enum class Action { Run, ListPorts, Help, Version, CompletionTable, UsageError };

struct CommandLine {
  Action action = Action::Run;
  RunOptions options;
  std::string error;  // UsageError: what is wrong, one line
};

// `arguments` without the program name; names in them as name_from_bytes makes them
// (console/local_names.h), so the options hold each name's very bytes.
CommandLine parse_command_line(const QStringList& arguments);

// The help as `platform` words it (COM ports and set NAME=VALUE on Windows, no /dev).
std::string help_text(cli::Platform platform = cli::kThisPlatform);
// The option table's lines for the bash completion (cli/option_table.h).
std::string completion_table_text();
std::string version_text();

}  // namespace romwell::run
