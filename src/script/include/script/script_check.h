// The preflight check: what a script, its upload files and the settings would do, found
// without talking to any unit.
//
// The check reads the script by the reader's line rules and follows the upload chain as the
// loader would (_LF, then _LA, then _LV, then _LD, each enabled by the one before), starting
// with no chain ready. It reports, compiler style, errors that would stop the run or leave an
// upload undone, and warnings of things that are legal but rarely meant. Errors and warnings
// are drawn from the script, its upload files and the settings alone, so a check with --check
// and the run it foretells agree; what depends on how the script is run (nobody there to read
// a message) is a note, told but never counted against the script, strict or not. For every
// complete chain it tells what would go out. It reads the script and the upload files only; nothing
// else is opened and nothing is changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace romwell {

struct CheckFinding {
  std::string file;    // the script or the settings file
  long long line = 0;  // 0: the file as a whole
  bool error = false;
  std::string text;
  // Told for the run's sake, never an error (also not with strictness): not about the script.
  bool note = false;
};

// One upload that a complete chain would make.
struct PlannedUpload {
  long long line = 0;  // the _LD line
  std::string file;
  std::int64_t size = 0;
  std::uint32_t sum = 0;  // taken only with CheckInput::takeSums (else 0)
  std::string address;
  std::string version;
  std::string commandLine;  // the load command line, its carriage return included
};

struct CheckInput {
  std::string scriptPath;
  std::string settingsPath;  // empty when no settings file was read
  // The prompts as the settings left them.
  std::string primaryPrompt;
  std::string secondaryPrompt;
  // Nobody will see a script's message before the script goes on (--yes on no terminal, or a
  // run of several units): each message is a note.
  bool messagesUnattended = false;
  // Every warning counts as an error (a production line that wants nothing left to chance);
  // notes stay notes.
  bool strict = false;
  // Read every upload file to its end for its sum (for a report of the planned uploads). Without
  // it an upload file is only opened and its size asked: a run reads each file once, at _LA.
  bool takeSums = false;
};

struct CheckReport {
  std::vector<CheckFinding> findings;
  std::vector<PlannedUpload> uploads;
  // Every upload file the script names with _LF, in order, as written.
  std::vector<std::string> files;
  bool hasError() const;
};

CheckReport check_script(const CheckInput& input);

// "FILE:LINE: error: TEXT", "warning: " or "note: " (no ":LINE" for the file as a whole).
std::string format_finding(const CheckFinding& finding);

// What --check prints for a planned upload, one line per fact, ending in a line feed.
std::string format_planned_upload(const std::string& script, const PlannedUpload& upload);

}  // namespace romwell
