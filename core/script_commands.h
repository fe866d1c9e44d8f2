// The script commands: run_script_line and the general commands _SC _TC _DM _DY _LP _PC.
//
// A command line starts with '_'; its first three characters name the command (exact,
// case-sensitive). Argument forms:
//  - quoted text: starts after the first double quote of the line and ends one character
//    before the end of the line (the last character is dropped whatever it is);
//  - blank-separated value: starts after the first blank, further blanks skipped, to the end;
//  - none.
// A line without its argument's delimiter has no effect. In the texts of _SC, _TC and _DM the
// two characters '^' 'M' stand for a carriage return.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/loader.h"

namespace romwell {

// Shown by the commands that talk to the unit (_TC, _LD) and by an upload when no port is open.
inline constexpr char kNoPortOpenMessage[] =
    "Error! No COM port is open. Select a COM port from the RS232 Config menu. Exiting script.";

// The status text of a run that did not do what it was for.
inline constexpr char kUnsuccessfulStatus[] = "Unsuccessful. Upload terminated by user/error(s).";

// Executes the command line held in row CurrentLine of ScriptLines (its first LinePos
// characters). True: the script may go on (CurrentLine advanced, LinePos 0). False: the script
// must stop (both unchanged); the command has shown its own message. A port error inside a
// command stops the script with a message; nothing escapes.
bool run_script_line(Loader& loader);

// The argument forms, applied to a command line. Nothing when the delimiter is missing.
std::optional<std::string> quoted_text(std::string_view line);
std::optional<std::string> blank_separated_value(std::string_view line);

// Message for a value too long for the field that receives it: names the limit and the line.
std::string too_long_message(std::string_view what, std::size_t limit, std::string_view line);

}  // namespace romwell
