// What a front end asks of one unit's run: the script, the settings, how the line runs and
// how much the run says. The input of the run API (UnitRun, UnitThread): every front end makes
// one from what it has (romwell-run's command line, the station window's choices) and none
// fills in another front end's options.
#pragma once

#include <optional>
#include <string>

#include "settings/settings_file.h"

namespace romwell::run {

// How a unit is asked for its identity: the command sent at its prompt (as written in scripts,
// "^M" for a carriage return) and the pattern whose first group in the answer is the identity.
struct IdentityQuery {
  std::string command;
  std::string pattern;
};

struct UnitJob {
  // The script's path, as the bytes given.
  std::string script;
  // The settings file as the record and the messages name it; empty: none.
  std::string settingsName;
  // The settings read once by an owner of several units, applied to each unit's loader;
  // nothing: a run of one unit reads settingsName itself.
  std::optional<Settings> settings;
  // The line rate over the settings' own.
  std::optional<int> baud;
  // A unit that gives no identity when asked is not loaded.
  bool strict = false;
  // Only errors are said (no status, no upload lines, no notes); or the waits and the
  // settings read are told as well.
  bool quiet = false;
  bool verbose = false;
  std::optional<IdentityQuery> identity;
};

}  // namespace romwell::run
