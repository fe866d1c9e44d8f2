// Several units in one run of romwell-run: the same script against each unit at the same time.
//
// Each unit runs in a process of its own (this program again, told to report to its parent):
// its own loader state, port, desk and event loop, and no state shared with the others but
// the settings, which are read once here and handed to every unit as one copy. A unit that
// fails, hangs, loses its device or even crashes cannot delay or change another's run. This
// process checks the script once before any unit starts, prefixes every line of a unit with
// the unit's name, shows the progress of all units together, writes every unit's events into
// the one record, and ends with a summary table. Exit status: the largest of the units'.
#pragma once

#include <vector>

#include "console/port_target.h"
#include "runner/run_options.h"
#include "runner/run_record.h"

namespace romwell::run {

int run_several_units(const RunOptions& options, const std::vector<PortTarget>& targets,
                      RunRecord& record);

}  // namespace romwell::run
