// The script commands: run_script_line, the general commands _SC _TC _DM _DY _LP _PC, and the
// command table that both run_script_line and the preflight (script/script_check.h) read.
//
// A command line starts with '_'; its first three characters name the command (exact,
// case-sensitive). Its argument forms are in core/text_rules.h. In the texts of _SC, _TC and
// _DM the two characters '^' 'M' stand for a carriage return.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/loader.h"
#include "core/text_rules.h"

namespace romwell {

// How a command takes its argument from its line. A line without its argument's delimiter has
// no effect (the script goes on).
enum class ArgumentForm {
  None,                 // the command takes nothing from its line
  QuotedText,           // quoted_text
  BlankSeparatedValue,  // blank_separated_value
};

// A command's place in the upload chain. Each step after the first runs only while the step
// before it has left its flag set (FileReady, AddressReady, VersionReady). The address and the
// version use that flag up as they start, whatever they then do; the load uses it up once its
// upload has been made. No step clears a later step's flag.
enum class ChainStep { None, File, Address, Version, Load };

// What the preflight looks at beyond the argument's form and width and the chain.
enum class PreflightNote {
  None,
  EmptyPrompt,    // the text becomes the awaited prompt: an empty one is always found
  UnreadMessage,  // the text is shown to the operator, who may not be there to read it
};

// One command of the script language.
struct ScriptCommand {
  // true: the script goes on; false: it stops (the step has shown its own message).
  using Step = bool (*)(Loader& loader, const std::string& argument);

  std::string_view name;
  ArgumentForm argument;
  ChainStep chain;
  // The field the argument is stored in, as the stop message names it ("Load address"), and
  // its width: a longer argument stops the script and nothing is stored. No field: nullptr.
  const char* field;
  std::size_t width;
  PreflightNote note;
  Step run;
};

// Every command, in the order the upload chain takes its steps.
std::span<const ScriptCommand> script_commands();
// The command `name` (the first three characters of a line) names; nullptr for none.
const ScriptCommand* find_script_command(std::string_view name);

// The argument of `command` on `line` as its form takes it: empty for a command that takes
// none, nothing when the line lacks the delimiter.
std::optional<std::string> command_argument(const ScriptCommand& command, std::string_view line);

// The flag a chain step sets when it succeeds (nullptr for the load and outside the chain).
bool* chain_flag(LoaderState& state, ChainStep step);
// The flag that lets `step` run: the one its predecessor sets (nullptr: it always runs).
bool* enabling_flag(LoaderState& state, ChainStep step);

// Executes the command line held in row CurrentLine of ScriptLines (its first LinePos
// characters). True: the script may go on (CurrentLine advanced, LinePos 0). False: the script
// must stop (both unchanged); the command has shown its own message. A port error inside a
// command stops the script with a message; nothing escapes.
bool run_script_line(Loader& loader);

}  // namespace romwell
