// romwell-run: the loader without windows, for consoles, production lines and CI.
//
// A thin main: the command line (tools/run_options), --list-ports (tools/port_list), one
// unit (tools/run_session) or several at once (tools/run_units). `romwell-run --help` tells
// the options and the exit statuses.
#include <QCoreApplication>
#include <cstdio>
#include <set>

#include "tools/port_list.h"
#include "tools/port_target.h"
#include "tools/run_options.h"
#include "tools/run_record.h"
#include "tools/run_session.h"
#include "tools/run_units.h"

using namespace romwell::run;

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const CommandLine line = parse_command_line(arguments);
  switch (line.action) {
    case Action::UsageError:
      return usage_error(line.error);
    case Action::Help:
      std::fputs(help_text().c_str(), stdout);
      return kExitCompleted;
    case Action::Version:
      std::fputs(version_text().c_str(), stdout);
      return kExitCompleted;
    case Action::ListPorts:
    case Action::Run:
      break;
  }
  const RunOptions& options = line.options;

  std::vector<PortTarget> targets;
  std::set<std::string> seen;
  for (const auto& given : options.ports) {
    std::string error;
    const auto target = resolve_port(given, error);
    if (!target) return usage_error(error);
    if (!seen.insert(target->device).second) {
      return usage_error("--port " + given + ": that device is named twice");
    }
    targets.push_back(*target);
  }

  // Qt's own event dispatcher: a transfer processes events after every block, and the glib
  // one costs several times as much per pass.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  if (line.action == Action::ListPorts) {
    std::fputs((options.json ? list_ports_json() : list_ports_text()).c_str(), stdout);
    return kExitCompleted;
  }

  RunRecord record;
  if (options.unitChannel) {
    std::string error;
    if (!record.open("-", error)) return usage_error(error);
  } else if (options.record) {
    std::string error;
    if (!record.open(*options.record, error)) return usage_error(error);
  }
  if (targets.size() > 1 && !options.unitChannel) {
    return run_several_units(options, targets, record);
  }
  UnitRun unit(options, targets.empty() ? std::nullopt : std::optional(targets.front()), record);
  return unit.run();
}
