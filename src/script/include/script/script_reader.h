// The script file reader: runs a loader script (.sld) one character at a time.
//
// The file is read as text: every carriage return is dropped wherever it stands, a Ctrl-Z (26)
// ends the file, a line feed ends a line, and a last line without a line feed counts. Of '_'
// and ';', the first one on a line decides: '_' makes the line a command line (from that '_'
// to the end of the line), ';' a comment; a line with neither is skipped. Each command line
// runs as soon as its line ends, so command N has finished (upload included) before the first
// character of the next line is read. CancelRequested is polled before every character.
//
// Capacities: a command line over 199 characters, or a 301st command line in one run, stops
// the script with a message naming the limit and the line; nothing truncated is ever run.
// When the host is told to end, the reader leaves at its next character, quietly.
//
// On every way out the file is closed, the wait window hidden and the buttons enabled.
#pragma once

#include <string>

#include "core/loader.h"

namespace romwell {

enum class ScriptOutcome {
  Completed,     // read to its end with CancelRequested 0 and no failed upload step
  UploadFailed,  // read to its end, but an upload step failed on the way (UploadStepFailed)
  Cancelled,     // CancelRequested seen before a character or at the end
  OpenFailed,    // the file did not open (message shown)
  Stopped,       // a command returned false, a capacity limit or a read error stopped it
  Interrupted,   // the program was told to end: no message, no status text
};

// Reads and runs the script named by ScriptPath, from the current CurrentLine and LinePos
// (PickButtonClick resets them first; the automatic run relies on their start values).
// Status bar: " " while it runs; then "SUCCESS. Reading script file complete" or
// "Unsuccessful. Upload terminated by user/error(s)." when the end (or a cancel) is reached,
// unchanged otherwise.
ScriptOutcome run_script(Loader& loader);

// run_script as the desktop program sees it: true for Completed and Cancelled.
bool read_ini(Loader& loader);

// CurrentLine and LinePos to 0, every row of ScriptLines empty; nothing else changes.
void clear_script(LoaderState& state);

// The process's current directory as an absolute path ("C:\dir\sub" on Windows, "C:\" at a
// drive's root). Empty when it cannot be determined (the directory was removed).
std::string current_directory();

// The script button: the operator chooses a script, which then runs from a clean table with
// CancelRequested cleared. A cancelled dialog changes nothing.
void PickButtonClick(Loader& loader);

}  // namespace romwell
