// romwell-run's own lines about a run, as texts: which settings file was read, and the status
// a unit's run ends with when the loader's last status would no longer be true.
#pragma once

#include <optional>
#include <string>

#include "script/script_job.h"

namespace romwell::run {

// For --verbose: "settings: PATH" (PATH made absolute), or, when no file is read, that no
// LoaderDefault.ini was found in `folder` and every setting keeps its default.
std::string settings_note(const std::string& settingsPath, const std::string& folder);
// Prints the settings note for the working folder on standard error.
void say_settings(const std::string& settingsPath);

// The status a unit ends with, for the outcome `outcome` on
// `where` (the device, as lines name it). Nothing when the loader's own last status tells the
// outcome: a completed script ("SUCCESS. ...") and a failed upload ("Unsuccessful. ...").
// An interrupted or stopped run, or one that found no unit, would otherwise end with
// whatever the loader said last ("Established communication on COM 1").
std::optional<std::string> final_status(Outcome outcome, const std::string& where);

}  // namespace romwell::run
