// The upload commands of a script: _LF names the file, _LA gives its load address (and takes
// its size and sum), _LV its version text (DATE: the file's date), _LD uploads it.
//
// They run only in this order: _LF sets FileReady, which lets one _LA run; _LA sets
// AddressReady on success, which lets one _LV run; _LV sets VersionReady, which lets one _LD
// run; _LD clears it after the upload. The script's command table holds the order: the
// dispatch calls _LA, _LV and _LD only while their enabling flag is set, and uses up the flags
// of _LA and _LV as they start. No command clears a later step's flag, and nothing resets the
// flags or the descriptor between script runs.
//
// Each takes its argument as the dispatch found it on the line, already checked against the
// width of the field that receives it, and returns true when the script may go on, false when
// it must stop (its message shown).
#pragma once

#include <string>

#include "core/loader.h"

namespace romwell {

// _LF path: UploadPath becomes the path; FileReady is set when the file opens for reading.
bool cmd_LF(Loader& loader, const std::string& path);
// _LA address: LoadAddress becomes the address and AddressReady is set when the file's size
// and sum could be taken.
bool cmd_LA(Loader& loader, const std::string& address);
// _LV version: LoadVersion becomes the version in capitals (DATE: the file's date text);
// VersionReady is set.
bool cmd_LV(Loader& loader, const std::string& version);
// _LD: with the unit at its prompt and the file still there, sends the load command line,
// uploads the file and clears VersionReady. Stops the script when no port is open, the unit
// gives no prompt, or the file no longer opens (VersionReady then stays set).
bool cmd_LD(Loader& loader);

}  // namespace romwell
