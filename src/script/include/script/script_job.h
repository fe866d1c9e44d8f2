// The run API's core: how every front end runs a script on a unit it has found, and how the
// run's end is named. romwell-run (one unit, several, the station, the station window, through
// UnitRun in src/runner) and the desktop program (its operator's script button and its
// automatic run, over the window's desk) all run a script with run_script_job, get the same
// Outcome and end with the same exit status for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/loader.h"
#include "script/script_reader.h"

namespace romwell {

// How a unit's run ended. The record and the console name it by outcome_word.
enum class Outcome {
  Completed,        // the script ran to its end, every upload went in
  Stopped,          // a command stopped the script, or it could not be opened
  UploadFailed,     // an upload failed (the script may have gone on)
  NoUnit,           // no unit answered, or the port could not be used
  Interrupted,      // the run was told to stop (a signal, Stop, the window closed)
  PreflightFailed,  // the script failed its check: nothing was sent
  NoIdentity,       // with --strict, the unit gave no identity when asked: nothing was loaded
};

// The record's word for `outcome`: "completed", "stopped", "upload failed", "no unit",
// "interrupted", "preflight failed", "no identity".
const char* outcome_word(Outcome outcome);
// The outcome a record names by `word`; nothing for a word that names none.
std::optional<Outcome> outcome_named(std::string_view word);

// The exit status of a run that ended so: 0 completed, 2 no unit, 1 for every other end.
int exit_status(Outcome outcome);

// What the script reader's end means for the run: a cancelled upload is an upload that
// failed, a script that did not open is one that stopped.
Outcome outcome_of(ScriptOutcome outcome);

// Runs the script at `script` (ScriptPath becomes it) from the loader's current line, on the
// unit the loader's port reaches, through the loader's desk (whose listeners hear the run's
// course as typed events), and returns how it ended.
Outcome run_script_job(Loader& loader, const std::string& script);

}  // namespace romwell
