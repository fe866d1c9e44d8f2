#include "script/script_reader.h"

#include "script/script_job.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "script/script_commands.h"
#include "script/script_lines.h"
#include "core/text_file.h"
#include "core/text_rules.h"

namespace romwell {

namespace {

constexpr char kRunningStatus[] = " ";
constexpr char kSuccessStatus[] = "SUCCESS. Reading script file complete";

constexpr char kLineFeed = '\n';
// How much of an offending line a capacity message quotes.
constexpr std::size_t kPreviewLength = 40;

// Opens the script for reading, positioned after a UTF-8 byte-order mark. Nothing, with the
// message to show, when it is not a regular file that opens or is saved as UTF-16 or UTF-32.
FilePtr open_script(const std::string& path, std::string& why) {
  OpenedFile opened = open_regular_file(path);
  const std::string cannot_open = "Error opening file " + path + " for read.";
  switch (opened.refusal) {
    case OpenRefusal::None:
      break;
    case OpenRefusal::Folder:
    case OpenRefusal::NotRegular:
      why = cannot_open + " It " + refusal_phrase(opened.refusal) + ".";
      return nullptr;
    default:
      why = cannot_open;
      return nullptr;
  }
  if (const std::string encoding = skip_byte_order_mark(opened.file.get()); !encoding.empty()) {
    why = encoding_refusal_message(path, encoding);
    return nullptr;
  }
  return std::move(opened.file);
}

std::string preview(std::string_view text) {
  if (text.size() <= kPreviewLength) return std::string(text);
  return std::string(text.substr(0, kPreviewLength)) + "...";
}

// One pass over an open script: the line rules, the dispatch of each command line, the
// capacity checks. Ends with Completed or Cancelled when the loop ran out, else Stopped or
// Interrupted.
class ScriptRun {
 public:
  ScriptRun(Loader& loader, std::FILE* file) : l_(loader), st_(loader.state), chars_(file) {}

  ScriptOutcome run() {
    for (;;) {
      if (l_.stopping()) return ScriptOutcome::Interrupted;
      // Cancel is tested before the read that would find the end: a last line without a line
      // feed is not run once a cancel has been seen.
      if (ended_ || st_.CancelRequested != 0) break;
      const auto c = chars_.next();
      if (!c) {
        ended_ = true;
        if (chars_.failed()) return readFailed();
        // A last line without a line feed runs as if one followed it.
        if (inCommandLine_ && !finishCommandLine()) return stopped();
        continue;
      }
      if (*c == kLineFeed) {
        atLineStart_ = true;
        if (inCommandLine_ && !finishCommandLine()) return stopped();
        inCommandLine_ = false;
        ++lineNumber_;
        continue;
      }
      if (atLineStart_ && *c == '_') {
        inCommandLine_ = true;
        atLineStart_ = false;
        beginCommandLine();
      } else if (atLineStart_ && *c == ';') {
        inCommandLine_ = false;
        atLineStart_ = false;
      }
      if (inCommandLine_ && *c == '\0') return nulInLine();
      if (inCommandLine_ && !store(*c)) return stopped();
    }
    return st_.CancelRequested != 0 ? ScriptOutcome::Cancelled : ScriptOutcome::Completed;
  }

 private:
  // A command stops quietly when the program is ending; that is no stop of the script's own.
  ScriptOutcome stopped() const {
    return l_.stopping() ? ScriptOutcome::Interrupted : ScriptOutcome::Stopped;
  }

  ScriptOutcome readFailed() {
    st_.MessageText = "Error reading file " + st_.ScriptPath + ". Exiting script.";
    l_.message(st_.MessageText);
    return stopped();
  }

  void beginCommandLine() {
    // The table is full: this line is never stored or run. Its start is kept for the message.
    overflowing_ = st_.CurrentLine >= static_cast<int>(kMaxScriptLines);
    overflowText_.clear();
  }

  // Stores one character of the command line being collected; false when a limit stops the
  // script (the message has been shown).
  bool store(char c) {
    if (overflowing_) {
      overflowText_.push_back(c);
      // Enough of the line is known to name it; the rest need not be read.
      return overflowText_.size() <= kPreviewLength || tooManyLines();
    }
    if (st_.LinePos >= static_cast<int>(kMaxCommandLineLength)) return lineTooLong();
    std::string& row = st_.ScriptLines[static_cast<std::size_t>(st_.CurrentLine)];
    // Characters past LinePos are leftovers of an earlier run: never read, dropped here.
    row.resize(static_cast<std::size_t>(st_.LinePos));
    row.push_back(c);
    ++st_.LinePos;
    return true;
  }

  // The line has ended: runs it. False when the script must stop.
  bool finishCommandLine() {
    if (overflowing_) return tooManyLines();
    st_.ScriptFileLine = lineNumber_;
    return run_script_line(l_);
  }

  // A NUL would cut the line short wherever it is passed on as text (a file name above all):
  // nothing of the line is run.
  ScriptOutcome nulInLine() {
    const std::string& row = st_.ScriptLines[static_cast<std::size_t>(st_.CurrentLine)];
    const std::string start = overflowing_ ? overflowText_ : row.substr(0, st_.LinePos);
    l_.message("Error! Script line " + decimal(lineNumber_) +
               " holds a NUL character after: " + preview(start) + " Exiting script.");
    return stopped();
  }

  bool lineTooLong() {
    const std::string& row = st_.ScriptLines[static_cast<std::size_t>(st_.CurrentLine)];
    l_.message("Error! Script line " + decimal(lineNumber_) + " is longer than " +
               decimal(kMaxCommandLineLength) + " characters: " + preview(row) +
               " Exiting script.");
    return false;
  }

  bool tooManyLines() {
    l_.message("Error! A script may hold at most " + decimal(kMaxScriptLines) +
               " command lines; script line " + decimal(lineNumber_) +
               " is one more: " + preview(overflowText_) + " Exiting script.");
    return false;
  }

  Loader& l_;
  LoaderState& st_;
  ScriptChars chars_;
  bool ended_ = false;
  bool atLineStart_ = true;
  bool inCommandLine_ = false;
  long long lineNumber_ = 1;  // of the line being read, counted in line feeds
  bool overflowing_ = false;
  std::string overflowText_;
};

}  // namespace

ScriptOutcome run_script(Loader& loader) {
  Desk& desk = loader.desk;
  LoaderState& st = loader.state;
  desk.commandsAvailable(false);
  desk.scriptRunning(true);
  desk.setStatusText(kRunningStatus);
  desk.processMessages();

  st.UploadStepFailed = false;
  std::string why;
  FilePtr file = open_script(st.ScriptPath, why);
  if (!file) {
    st.MessageText = why;
    loader.message(st.MessageText);
    desk.scriptRunning(false);
    desk.commandsAvailable(true);
    return ScriptOutcome::OpenFailed;
  }

  ScriptOutcome outcome;
  try {
    outcome = ScriptRun(loader, file.get()).run();
  } catch (...) {
    // Whatever escapes a command, the operator gets the window back.
    file.reset();
    desk.scriptRunning(false);
    desk.commandsAvailable(true);
    throw;
  }
  file.reset();
  desk.scriptRunning(false);
  // Read to its end, but an upload step failed on the way: no firmware went out as asked.
  if (outcome == ScriptOutcome::Completed && st.UploadStepFailed) {
    outcome = ScriptOutcome::UploadFailed;
    desk.setStatusText(kUnsuccessfulStatus);
  }
  if (outcome == ScriptOutcome::Completed) desk.setStatusText(kSuccessStatus);
  if (outcome == ScriptOutcome::Cancelled) desk.setStatusText(kUnsuccessfulStatus);
  desk.commandsAvailable(true);
  return outcome;
}

bool read_ini(Loader& loader) {
  const ScriptOutcome outcome = run_script(loader);
  return outcome == ScriptOutcome::Completed || outcome == ScriptOutcome::Cancelled ||
         outcome == ScriptOutcome::UploadFailed;
}

void clear_script(LoaderState& state) {
  state.CurrentLine = 0;
  state.LinePos = 0;
  for (auto& row : state.ScriptLines) row.clear();
}

void PickButtonClick(Loader& loader) {
  Desk& desk = loader.desk;
  const auto chosen = desk.askScriptFile(current_directory());
  if (!chosen) return;
  desk.loaderBusy(true);
  clear_script(loader.state);
  loader.state.CancelRequested = 0;
  try {
    // The operator's run: its outcome is what the status bar and the messages have told.
    run_script_job(loader, *chosen);
  } catch (...) {
    desk.loaderBusy(false);
    throw;
  }
  try {
    desk.terminalWanted();
  } catch (...) {
    // A terminal that cannot take the focus now is no reason to bother the operator.
  }
  desk.loaderBusy(false);
}

}  // namespace romwell
