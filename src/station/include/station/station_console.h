// romwell-run --station: the station engine on the command line. One line per finished unit
// on standard error (port, device, PASS or FAIL with the reason, seconds, run id, the last
// upload's file and 16-bit sum); on a terminal a live line per port (its state, or its upload's
// progress) below them; a summary line at the end. Ctrl-C, SIGTERM and SIGHUP end it at once.
#pragma once

#include <string>
#include <vector>

#include "console/port_target.h"
#include "link/com_names.h"
#include "runner/run_options.h"
#include "runner/run_record.h"
#include "station/station.h"

namespace romwell::station {

// "[COM3] /dev/ttyUSB0  unit 4711  PASS  12.3 s  run 20261216T131500Z-0001  fw.bin  sum 3f2a"
// (the unit's identity when it was asked and given; "sent sum ..." when the bytes sent differ)
std::string finished_line(const PortStateChanged& port, const UnitFinished& unit);
// "[COM3] the load could not start (no unit): the unit is probed again"
std::string not_started_line(const PortStateChanged& port, const LoadNotStarted& load);

// Runs the station until it ends; returns its exit status (0 every unit passed, 1 any failed,
// 2 it could not start).
int run_station(const run::RunOptions& options, const std::vector<run::PortTarget>& targets,
                const ComMap& comMap, run::RunRecord& record);

}  // namespace romwell::station
