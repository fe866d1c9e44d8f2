// Several units in one run of romwell-run: the same script against each unit at the same time.
//
// Each unit runs in a thread of its own in this process (UnitThread): its own loader state,
// port, desk and waits, and no state shared with the others but the settings, which are read
// once here and handed to every unit as one copy, and the record, which each unit writes whole
// lines into. A unit that fails, hangs or loses its device cannot delay or change another's
// run. This process checks the script once before any unit starts, prefixes every line of a
// unit with the unit's name, shows the progress of all units together, and ends with a
// summary table. Exit status: the largest of the units'.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/port_target.h"
#include "runner/run_options.h"
#include "runner/run_record.h"
#include "runner/run_session.h"
#include "runner/unit_job.h"

namespace romwell::run {

// The settings a run of several units reads once and hands to every unit as one value (so
// that an edit of the file during the run changes no unit), with the prompts every unit will
// wait for.
class SharedSettings {
 public:
  // Reads --ini or LoaderDefault.ini (the file's messages said once on standard error):
  // nothing when it was read or there is none, else the status to end with (the reason said).
  std::optional<int> read(const RunOptions& options);
  // The same for the file `ini` names (nothing: LoaderDefault.ini where there is one), its
  // words said through `voice`.
  std::optional<int> read(const std::optional<std::string>& ini, bool verbose, const Voice& voice);
  // How the run names the file (empty: no settings file) and what it says, into each unit's
  // job.
  const std::string& name() const { return name_; }
  void fill(UnitJob& job) const;
  const std::string& primaryPrompt() const { return primary_; }
  const std::string& secondaryPrompt() const { return secondary_; }
  // The line as the file sets it (nothing: the loader's default), before --baud.
  std::optional<int> baud() const { return baud_; }
  std::optional<int> dataBits() const { return dataBits_; }
  std::optional<Parity> parity() const { return parity_; }
  std::optional<int> stopBits() const { return stopBits_; }

 private:
  std::string name_;
  std::optional<Settings> settings_;
  std::string primary_ = "#";
  std::string secondary_ = ">";
  std::optional<int> baud_;
  std::optional<int> dataBits_;
  std::optional<Parity> parity_;
  std::optional<int> stopBits_;
};

// The preflight of a run of several units, once before any starts: the script checked
// against `settings`, the record opened (never over an input or a device of `targets`) and
// its start written. Nothing when the units may start; else the status to end with (the
// preflight's end written to the record). With --check it always ends the run.
std::optional<int> preflight_units(const RunStart& start, const SharedSettings& settings,
                                   const std::vector<PortTarget>& targets, RunRecord& record,
                                   const Voice& voice);

int run_several_units(const RunOptions& options, const std::vector<PortTarget>& targets,
                      const ComMap& comMap, RunRecord& record);

}  // namespace romwell::run
