// The script commands: run_script_line and the general commands _SC _TC _DM _DY _LP _PC.
//
// A command line starts with '_'; its first three characters name the command (exact,
// case-sensitive). Its argument forms are in core/text_rules.h. In the texts of _SC, _TC and
// _DM the two characters '^' 'M' stand for a carriage return.
#pragma once

#include "core/loader.h"
#include "core/text_rules.h"

namespace romwell {

// Executes the command line held in row CurrentLine of ScriptLines (its first LinePos
// characters). True: the script may go on (CurrentLine advanced, LinePos 0). False: the script
// must stop (both unchanged); the command has shown its own message. A port error inside a
// command stops the script with a message; nothing escapes.
bool run_script_line(Loader& loader);

}  // namespace romwell
