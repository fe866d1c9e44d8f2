// romwell-run: the loader without windows, for consoles, production lines and CI.
//
// A thin main: the command line (tools/run_options), --list-ports (tools/port_list), one
// unit (tools/run_session) or several at once (tools/run_units). `romwell-run --help` tells
// the options and the exit statuses.
#include <QCoreApplication>
#include <cstdio>

#include "console/local_names.h"
#include "console/port_list.h"
#include "console/port_target.h"
#include "core/test_time_scale.h"
#include "runner/run_options.h"
#include "runner/run_record.h"
#include "runner/run_session.h"
#include "runner/run_units.h"
#include "spool/hub_link.h"
#include "station/station_console.h"

using namespace romwell::run;

namespace {

// The run itself: one unit, several, or a station.
int run_units(const RunOptions& options, const std::vector<PortTarget>& targets,
              const romwell::ComMap& comMap, RunRecord& record) {
  if (options.station) return romwell::station::run_station(options, targets, comMap, record);
  if (targets.size() > 1) return run_several_units(options, targets, comMap, record);
  UnitRun unit(options, targets.empty() ? std::nullopt : std::optional(targets.front()), comMap,
               record);
  return unit.run();
}

}  // namespace

int main(int argc, char** argv) {
  // Names are kept as the bytes given, UTF-8 or not (on Windows, as Windows gives them).
  const CommandLine line = parse_command_line(romwell::program_arguments(argc, argv));
  switch (line.action) {
    case Action::UsageError:
      return usage_error(line.error);
    case Action::Help:
      std::fputs(help_text().c_str(), stdout);
      return kExitCompleted;
    case Action::Version:
      std::fputs(version_text().c_str(), stdout);
      return kExitCompleted;
    case Action::CompletionTable:
      std::fputs(completion_table_text().c_str(), stdout);
      return kExitCompleted;
    case Action::ListPorts:
    case Action::Run:
      break;
  }
  const RunOptions& options = line.options;
  // The tests' time scale is read once, here, and said when it is set.
  std::fputs(romwell::test_time_scale_notice("romwell-run").c_str(), stderr);

  // What each COM number names: read here once, handed to everything that opens or names a port.
  const romwell::ComMap comMap = romwell::ComMap::from_environment();
  std::vector<PortTarget> targets;
  for (const auto& given : options.ports) {
    std::string error;
    const auto target = resolve_port(given, comMap, error);
    if (!target) return usage_error(error);
    // Two names of one device (a link in /dev/serial/by-id and the device itself) would put
    // two loaders on one unit.
    for (const auto& earlier : targets) {
      if (same_port(earlier, *target)) {
        return usage_error("--port " + given + ": that is the device of --port " + earlier.given +
                           " again (" + target->device + ")");
      }
    }
    targets.push_back(*target);
  }

  // Qt's own event dispatcher: a transfer processes events after every block, and the glib
  // one costs several times as much per pass.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  if (line.action == Action::ListPorts) {
    std::fputs((options.json ? list_ports_json(comMap) : list_ports_text(comMap)).c_str(), stdout);
    return kExitCompleted;
  }

  // The hub's link before the record: the record's stream ends before the link does.
  std::optional<romwell::spool::HubLink> hub;
  if (options.hub) {
    std::string error;
    auto config = hub_config(options, error);
    if (!config) return usage_error(error);
    hub.emplace(std::move(*config));
    if (!hub->open(error)) return usage_error(error);
    // Heard on this thread as its events are handled (in every wait of a unit's run too).
    hub->onNotice = [](const romwell::spool::Notice& notice) {
      std::fprintf(stderr, "romwell-run: %s\n", notice.text.c_str());
      std::fflush(stderr);
    };
  }
  // A run's own record is opened after its preflight, when the files it must never replace
  // are known.
  RunRecord record;
  if (hub) record.setSpool(&hub->spool());
  const int status = run_units(options, targets, comMap, record);
  // The hub never changes the status: what it has not taken stays in the spool.
  if (hub) hub->finish();
  return status;
}
