// The upload commands of a script: _LF names the file, _LA gives its load address (and takes
// its size and sum), _LV its version text (DATE: the file's date), _LD uploads it.
//
// They run only in this order: _LF sets FileReady, which lets one _LA run; _LA clears it at once
// and sets AddressReady on success, which lets one _LV run; _LV clears that and sets
// VersionReady, which lets one _LD run; _LD clears it after the upload. The dispatch checks the
// enabling flag before calling _LA, _LV or _LD. No command clears a later step's flag, and
// nothing resets the flags or the descriptor between script runs.
//
// Each returns true when the script may go on, false when it must stop (its message shown). A
// value too long for the field that receives it stops the script; nothing truncated is stored.
#pragma once

#include "core/loader.h"

namespace romwell {

// _LF path: UploadPath becomes the path; FileReady is set when the file opens for reading.
bool cmd_LF(Loader& loader);
// _LA address: clears FileReady; LoadAddress becomes the address and AddressReady is set when
// the file's size and sum could be taken.
bool cmd_LA(Loader& loader);
// _LV version: clears AddressReady; LoadVersion becomes the version in capitals (DATE: the
// file's date text); VersionReady is set.
bool cmd_LV(Loader& loader);
// _LD: with the unit at its prompt and the file still there, sends the load command line,
// uploads the file and clears VersionReady. Stops the script when no port is open, the unit
// gives no prompt, or the file no longer opens (VersionReady then stays set).
bool cmd_LD(Loader& loader);

}  // namespace romwell
