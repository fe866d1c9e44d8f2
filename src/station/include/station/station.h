// The production station: every unit that is plugged into one of its ports gets loaded, port
// by port, for as long as the station runs.
//
// Each port loops on its own, all of them in the caller's Qt event loop and none ever blocking
// it:
//
//   DeviceMissing   the port's device is not there (a USB adapter not plugged in yet); looked
//                   for about once a second, silently.
//   WaitingForUnit  a quiet probe about once a second: open, send the probe the loader sends,
//                   look for the primary or the secondary prompt of the settings, close. No
//                   message per try.
//   Loading         the unit answered: the script runs on it in a thread of its own
//                   (UnitThread), exactly as one unit of `romwell-run --port A --port B` runs.
//   RemoveUnit      the unit's run has ended (PASS or FAIL, told once by UnitFinished); the
//                   port waits until that unit has gone (its device went away, or it left
//                   kSilentProbesGone probes in a row unanswered) before it waits for the next
//                   one, so one unit is never loaded twice.
//   Stopped         the station has ended.
//
// The station tells what happens through typed events to its listeners (no text to parse), in
// the order it happens, from the event loop's thread. A window keeps a tile per port from
// PortStateChanged, UnitProgress and UnitFinished, and the counts from Counts; the command line
// prints a line per UnitFinished. The engine also writes the record of the shift (JSON Lines,
// see the README: a "run" id on every line of a unit, the adapter's identity on the unit's
// "unit_start" line, a "station" summary line at the end).
//
// Typical use:
//
//   StationConfig config;           // each unit's job, the settings, the record, ports, count
//   Station station(config, comMap, record);
//   station.addListener(&tiles);
//   if (const auto status = station.start()) return *status;  // could not start: told already
//   QCoreApplication::exec();       // StationEnded arrives when it is over; quit there
//   return station.result();
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "console/port_target.h"
#include "console/progress_line.h"
#include "link/com_names.h"
#include "runner/unit_events.h"
#include "runner/unit_job.h"
#include "runner/run_record.h"

namespace romwell::station {

using namespace std::chrono_literals;

// What one port of the station is doing.
enum class PortState { DeviceMissing, WaitingForUnit, Loading, RemoveUnit, Stopped };

// "device missing", "waiting for a unit", "loading", "remove the unit", "stopped".
const char* state_words(PortState state);

// --- Events ------------------------------------------------------------------------------------
// `port` is the port's index in StationConfig::ports (0-based) in every event.

// The port's state changed. `reason`: for RemoveUnit the outcome of the unit that is to be
// removed ("PASS" or "FAIL: <reason>"), for Stopped why the station ended ("stopped" or
// "count reached"), for WaitingForUnit "another program holds the port" while another loader
// has it (told again, without a reason, once it lets it go); empty otherwise. `verdict`: the last unit's outcome ("PASS" or
// "FAIL: <reason>") in every state from its end until the next unit's load starts (a unit
// pulled out keeps its FAIL while the port waits for the next; Stop keeps it); empty before.
struct PortStateChanged {
  int port = 0;
  std::string name;    // the port as given (--port), e.g. "COM3", "/dev/ttyUSB0", "rfc2217://h:p"
  std::string device;  // the device or network address behind it
  PortState state = PortState::WaitingForUnit;
  std::string reason;
  std::string verdict;
};

// An upload on the port's unit went on: `percent` of the current file (0 to 100).
struct UnitProgress {
  int port = 0;
  int percent = 0;
  run::TransferFigures figures;  // file, bytes sent of total, rate, time left
};

// A unit's run ended. Sent once per unit, before the port turns to RemoveUnit (or Stopped).
struct UnitFinished {
  int port = 0;
  std::string run;      // the unit's run id, as on its record lines
  std::string unitId;   // the unit's identity (--id-command, --id-pattern); "" when none
  bool passed = false;  // the script ran to its end and every upload went in
  run::Outcome outcome = run::Outcome::Completed;  // the record names it by outcome_word
  std::string reason;   // why it failed (the unit's last message or the outcome); empty on a pass
  double seconds = 0;   // from the unit's start to its end
  std::string file;     // the last upload's file ("" when the script uploaded nothing)
  std::string sum;      // its 16-bit sum as announced (the image's), 4 lower-case hex digits
  std::string sentSum;  // the 16-bit sum of the bytes sent (differs only when the upload failed)
  std::string sha256;   // its sha256 of the bytes sent
  int exit = 0;         // the unit's exit status (0, 1 or 2, as romwell-run's)
};

// The shift's counts so far (sent after every change).
struct Counts {
  int passed = 0;
  int failed = 0;       // failed and interrupted units
  int loading = 0;      // units being loaded now
  std::optional<int> limit;  // StationConfig::count
};

struct PortSummary {
  std::string name;
  int passed = 0;
  int failed = 0;
  double unitsPerHour = 0;  // finished units per hour of the station's run
};

struct StationSummary {
  int passed = 0;
  int failed = 0;
  double seconds = 0;
  bool stopped = false;  // ended by stop() (a signal, the Stop button), not by the count
  std::vector<PortSummary> ports;
  int exit = 0;  // result(): 0 when every unit passed, 1 when any failed
};

// The station is over: every port Stopped, the record's summary line written.
struct StationEnded {
  StationSummary summary;
};

// A text line a unit's run says (its messages, statuses, upload lines and errors, without a
// prefix): for a log view. What the unit itself sends is not passed on.
struct UnitSaid {
  int port = 0;
  std::string text;
};

// The station could not start a unit's load on the port (its run could not take the port the
// probe had just found the unit on): no unit's verdict and none of the count; the unit is
// probed again.
struct LoadNotStarted {
  int port = 0;
  std::string reason;
};

// The station's own words, not a unit's: the settings file's messages and the script's check
// as the station starts, why it could not start, a record that could not be written. The
// engine prints nothing itself: a console says these on standard error, a window shows them.
struct StationSaid {
  enum class Kind {
    Line,   // a line as it stands: a finding of the script's check, a settings message
    Error,  // a fault ("romwell-run: TEXT" on a console)
    Usage,  // a fault in what the station was given (a settings file or record it cannot use)
  };
  Kind kind = Kind::Line;
  std::string text;
};

using StationEvent = std::variant<PortStateChanged, UnitProgress, UnitFinished, Counts,
                                  StationEnded, UnitSaid, LoadNotStarted, StationSaid>;

class StationListener {
 public:
  virtual ~StationListener() = default;
  virtual void onStationEvent(const StationEvent& event) = 0;
};

// --- Configuration -----------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kProbeInterval = 1000ms;
inline constexpr int kSilentProbesGone = 3;

struct StationConfig {
  // What each unit's run does: the script, the line rate, --strict, the identity, how much it
  // says. Its settings are the file below, read once by start().
  run::UnitJob job;
  // The settings file; nothing: LoaderDefault.ini in the working folder where there is one.
  std::optional<std::string> settingsFile;
  // The record's file, opened by start() into the record the station is given ("-": standard
  // output); nothing: no record.
  std::optional<std::string> record;
  std::vector<run::PortTarget> ports;  // resolved with resolve_port, none twice
  std::optional<int> count;            // stop after this many units in all (at least 1)
  std::chrono::milliseconds probeInterval = kProbeInterval;
  int silentProbesGone = kSilentProbesGone;
};

// What one port looks like now (for a window that draws its tiles when it opens).
struct PortStatus {
  std::string name;
  std::string device;
  PortState state = PortState::WaitingForUnit;
  std::string reason;
  std::string verdict;  // as PortStateChanged's
  int passed = 0;
  int failed = 0;
};

class StationEngine;

class Station {
 public:
  // `comMap`: what each COM number names (ComMap::from_environment() where the program
  // starts); `record`: the shift's record, opened by start() when config.record names one.
  Station(StationConfig config, ComMap comMap, run::RunRecord& record);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Listeners are told in the order they were added; they must outlive the station or be
  // removed first. A listener may call stop() from within onStationEvent.
  void addListener(StationListener* listener);
  void removeListener(StationListener* listener);

  // Reads the settings, checks the script once (the preflight, its findings told as
  // StationSaid), opens the record and starts every port's loop. Returns at once: nothing when
  // the station runs, else the exit status it ends with (2: bad settings or record, 1: the
  // script failed its check), the reason told as StationSaid first.
  std::optional<int> start();

  // Ends the station at once: every run in progress is stopped (recorded as interrupted, a
  // failed unit), every port turns Stopped, StationEnded follows once the last unit's run
  // has ended (within a second or two; the event loop must keep running until then).
  void stop();

  bool running() const;
  std::vector<PortStatus> ports() const;
  Counts counts() const;
  // 0 when every unit passed (also when none was loaded), 1 when any failed or was
  // interrupted; valid once StationEnded was sent.
  int result() const;

 private:
  std::unique_ptr<StationEngine> engine_;
};

}  // namespace romwell::station
