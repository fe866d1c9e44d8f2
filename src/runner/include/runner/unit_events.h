// What one unit's run tells the program that runs it, as typed values: the run API's side
// facing its owner (the table of several units, the production station, a window).
//
// A unit run alone prints its own lines; a unit run for an owner (see UnitRole) prints
// nothing and hands each of these to its sink instead, in the order they happen, from the
// unit's own thread. UnitThread carries them across to the owner's thread. Nothing here is
// text to parse: a line meant for a person is `Said`, every fact has a field of its own.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "console/progress_line.h"
#include "script/script_job.h"

namespace romwell::run {

// How a unit's run ended (script/script_job.h, where every front end's run ends).
using romwell::exit_status;
using romwell::Outcome;
using romwell::outcome_word;

namespace unit_event {

// A line for the person watching (an error, a note, a status, upload figures), without the
// owner's prefix and without a line end.
struct Said {
  std::string text;
};
// Upload figures, at most every redraw interval and at the end of each file.
struct Progress {
  TransferFigures figures;
};
// A long wait starts (`text` says what for), or, with an empty text, the wait or the upload's
// progress is over.
struct Waiting {
  std::string text;
};
// Bytes the unit itself sent outside a prompt wait.
struct Output {
  std::string bytes;
};
// The unit was found (and its identity read, when asked): its unit_start is in the record.
struct UnitStarted {
  std::optional<std::string> unitId;
};
// The run opened the unit's port on `device`.
struct PortReached {
  std::string device;
};
// The unit's device or server went away during the run.
struct PortLost {
  std::string port;
  std::string reason;
};
// A message the run showed (a fault it tells of, or the script's own note).
struct Message {
  std::string text;
};
// An upload step is over: its file, the sum announced, the sum and SHA-256 of the bytes
// sent (lower-case hex), and whether every block went in.
struct Upload {
  std::string file;
  std::string sum;
  std::string sentSum;
  std::string sha256;
  bool ok = false;
};
// The run is over; nothing follows.
struct Finished {
  Outcome outcome = Outcome::Completed;
  int exit = 0;
  double seconds = 0;
};

}  // namespace unit_event

using UnitEvent =
    std::variant<unit_event::Said, unit_event::Progress, unit_event::Waiting, unit_event::Output,
                 unit_event::UnitStarted, unit_event::PortReached, unit_event::PortLost,
                 unit_event::Message, unit_event::Upload, unit_event::Finished>;

class UnitSink {
 public:
  virtual ~UnitSink() = default;
  // Called on the unit's thread; must not block for long.
  virtual void onUnitEvent(UnitEvent event) = 0;
};

}  // namespace romwell::run
