// One unit's run of romwell-run: settings, preflight check, the port, the script, and the
// reports of it (messages and statuses on standard error, the progress line, the run record).
//
// Exit status: 0 when the script was read to its end with every upload done; 1 when the
// preflight check found an error, the script stopped or could not be opened, an upload failed
// or the run was interrupted; 2 when no unit answered or the port could not be used (the
// reason is told apart) or the arguments were wrong.
//
// This is the one way a script is run against one unit from the console and the station: a
// run of one unit runs it on the main thread and prints; several units and the station run
// one per unit, each in a thread of its own (UnitThread), with a UnitRole: then it prints
// nothing and tells its owner what happens as typed events (unit_events.h), and the owner has
// read the settings and done the preflight check.
#pragma once

#include <QCryptographicHash>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/loader.h"
#include "script/script_check.h"
#include "script/script_reader.h"
#include "console/console_desk.h"
#include "console/port_target.h"
#include "console/progress_line.h"
#include "runner/run_options.h"
#include "runner/run_record.h"
#include "runner/unit_events.h"
#include "runner/unit_job.h"

namespace romwell::run {

inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNoUnit = 2;

// Prints "romwell-run: TEXT" on standard error.
void say_error(const std::string& text);
// A usage error: "romwell-run: TEXT" and "Try 'romwell-run --help'."; returns the status 2.
int usage_error(const std::string& text);

// Where a run's own words go before its units run and after (the settings, the preflight,
// the record's failure): each call one text without its line end. romwell-run says them on
// standard error (console_voice); a window or the station hands them to its listeners.
struct Voice {
  // A line as it stands: a finding of the check, a planned upload, a note.
  std::function<void(const std::string&)> line;
  // A fault: "romwell-run: TEXT" on the console.
  std::function<void(const std::string&)> error;
  // A fault in what the run was given: on the console also "Try 'romwell-run --help'.".
  std::function<void(const std::string&)> usage;
};
Voice console_voice();

// What the preflight and the record's start line of a run take: the script, the ports named,
// the record's file ("-": standard output; nothing: none), --check, how much is said, --strict.
struct RunStart {
  std::string script;
  std::vector<std::string> ports;
  std::optional<std::string> record;
  bool check = false;
  bool quiet = false;
  bool strict = false;
};
RunStart run_start(const RunOptions& options);

// The settings file a run reads: `ini`, else LoaderDefault.ini when anything is there; empty:
// none (no LoaderDefault.ini at all). Nothing, with `error` set, when the file is no regular
// file that opens for reading (a FIFO, a folder, a device), the default one as --ini.
std::optional<std::string> settings_to_read(const std::optional<std::string>& ini,
                                            std::string& error);
std::optional<std::string> settings_to_read(const RunOptions& options, std::string& error);

// The record's "start" event. The script is hashed only for an open record and only when the
// preflight passed it (`scriptChecked`): a regular text file the loader reads.
record_line::Start start_event(const RunStart& start, const std::string& settingsName,
                               const RunRecord& record, bool scriptChecked);

// What a run reads or talks to and its record must never replace: the script, the settings
// file read (`settingsPath`, empty for none), the upload files the preflight found and the
// devices of the ports the run may open.
std::vector<RunInput> run_inputs(const RunStart& start, const std::string& settingsPath,
                                 const CheckReport& report,
                                 const std::vector<std::string>& portDevices);

// Opens the record the run asks for, once the preflight has read the script: nothing when
// there is none or it opened, else the status to end with (2), the reason said first.
std::optional<int> open_record(const RunStart& start, const std::vector<RunInput>& inputs,
                               RunRecord& record, const Voice& voice);

// The preflight's findings: errors always, warnings unless quiet (and always with --check,
// which also says each planned upload).
void print_preflight(const RunStart& start, const CheckReport& report, const Voice& voice);

// The preflight of a run, before any port opens, as one unit and several units both take it:
// checks the script, opens the record once the script's upload files are known (never over
// one of them, the settings file read, `settingsRead`, or a device of `portDevices`), writes
// the record's start and says the findings.
struct Preflight {
  CheckReport report;
  // The status to end with at once when the record could not be opened (the reason said).
  std::optional<int> recordRefused;
};
Preflight run_preflight(const RunStart& start, const CheckInput& input,
                        const std::string& settingsRead,
                        const std::vector<std::string>& portDevices, RunRecord& record,
                        const Voice& voice);

// The status a run ends with once its record is considered: a record that could not be
// written fails a run that would have succeeded; said once, as a fault.
int status_with_record(const RunRecord& record, int status, const Voice& voice);
int status_with_record(const RunRecord& record, int status, std::FILE* text);

// What the owner of a unit (several units, a station) tells its run.
struct UnitRole {
  // Hears everything the run would print, and its facts (never null for an owned unit).
  UnitSink* sink = nullptr;
  // The run id on every line of the unit; empty: the run makes its own.
  std::string runId;
  // The owner has written the unit's unit_start and asked its identity already (a station
  // that asks in its own probe): the run writes no unit_start and asks nothing.
  bool unitStarted = false;
  // The descriptor through which a station holds the port's lock for the unit (PortHold);
  // -1: none.
  int heldLock = -1;
  // The port, open on the target's device, on which the owner's probe found the unit a moment
  // ago (a station's), moved to the run's thread already: the run probes on it and loads
  // through it instead of opening the device again. Null: the run opens its own.
  std::unique_ptr<AnyComPort> openPort;
};

class UnitRun : public RunListener {
 public:
  // An owned unit's run (`role.sink` set): `job` on `target` (nothing: search the configured
  // port, COM1, COM2); `comMap`: what each COM number names (the target joins it). It prints
  // nothing; its owner has read the settings (job.settings), done the preflight check and
  // hears the signals.
  UnitRun(UnitJob job, std::optional<PortTarget> target, const ComMap& comMap,
          RunRecord& record, UnitRole role);
  // A run of one unit from romwell-run's command line: it prints, reads the settings, does
  // the preflight (and --check) and hears the signals itself. `options` must outlive it.
  UnitRun(const RunOptions& options, std::optional<PortTarget> target, const ComMap& comMap,
          RunRecord& record);
  ~UnitRun() override;

  // Runs the whole unit and returns its exit status.
  int run();
  // Asks the run to end as a signal would (recorded interrupted), from any thread; the waits
  // of the run's own thread must then be woken on that thread (qt_wake_all_waits).
  void requestStop();

  // The run's events, as the desk publishes them: into the record, the progress line and,
  // in a unit of several, the channel to the parent.
  void onEvent(const RunEvent& event) override;

 private:
  void messageShown(const std::string& text);
  void statusShown(const std::string& text);
  void transferStarted(const ProgressFacts& facts);
  void blockHandedOver(std::string_view bytes);
  void blockSent();
  void transferEnded();
  // With --verbose, one line of what the drain waits found queued in this upload.
  void sayDrain();
  void uploadEnded(bool complete);
  void waitStarting(Desk::WaitKind kind, const std::string& what, std::int64_t ms);
  void waitEnded();
  // COM n named with its device, as the desk names it in texts.
  std::string comName(int n) const;
  UnitRun(UnitJob job, std::optional<PortTarget> target, const ComMap& comMap, RunRecord& record,
          UnitRole role, const RunOptions* commandLine);
  // The preflight of a run of one unit: nothing when the unit may be looked for, else the
  // status it has ended with.
  std::optional<int> preflight();
  std::vector<std::string> portDevices() const;
  bool findUnit();
  bool probeGivenPort(const PortTarget& target);
  void explainSearchFailure();
  void reportInterruption();
  // The ports looked at, each named with its device.
  std::string searchedPorts() const;
  // The unit's port with its device once found or given, else the ports looked at.
  std::string where() const;
  int finish(Outcome outcome, int status);
  // A line for the person watching: on standard error, or to the owner.
  void say(const std::string& text);
  // "romwell-run: TEXT", as say_error says it, or to the owner.
  void sayError(const std::string& text);
  void tell(UnitEvent event);
  bool owned() const { return role_.sink != nullptr; }
  // Asks the found unit for its identity (--id-command): nothing when the script may run,
  // else the status the run has ended with.
  std::optional<int> askIdentity();
  // Lines of the unit's run are held from its start until its unit_start can be written
  // (the unit found, its identity read): then unit_start, then those lines.
  void beginUnitRecord();
  void writeUnitStart();
  void printSummary(Outcome outcome, int status);
  // Writes a line of the unit's run (held while holding_).
  void writeLine(RecordLine line);
  void unitOutput(std::string_view bytes);
  std::string unitName() const;

  UnitJob job_;
  // The command line of a run of one unit; null for an owned unit.
  const RunOptions* commandLine_ = nullptr;
  UnitRole role_;
  std::optional<PortTarget> target_;
  RunRecord& record_;
  std::unique_ptr<AnyComPort> port_;
  std::unique_ptr<LoaderState> state_;
  std::unique_ptr<ConsoleDesk> desk_;
  std::unique_ptr<Loader> loader_;
  ProgressLine progress_;
  TransferMeter meter_;
  // The bytes handed to the port in the current upload: what the record reports.
  QCryptographicHash sentHash_{QCryptographicHash::Sha256};
  std::int64_t sentBytes_ = 0;
  std::uint64_t sentSum_ = 0;
  bool transferring_ = false;
  // With --verbose: the blocks of the current upload handed to the port, those it still held
  // for the line right after their hand-over, and the most it held then.
  int handedOver_ = 0;
  int queuedBlocks_ = 0;
  int mostQueued_ = 0;
  bool drainSaid_ = false;
  std::int64_t lastChannelProgressMs_ = -1;
  std::string lastStatus_;
  std::string foundUnit_;
  bool found_ = false;
  bool waitNoted_ = false;  // a wait's line is on the terminal
  // The run id on every line of this unit.
  std::string runId_;
  // The record's clock when this unit's run began: a unit of an owner shares a record opened
  // before it (a station's, hours before); a run of one unit opened its own (0).
  double begunAt_ = 0;
  // The unit's run has begun (past the preflight): it has a unit_start.
  bool unitRunBegun_ = false;
  bool holding_ = false;
  LineStamp unitStartStamp_;  // when the unit's run began
  std::vector<StampedLine> held_;
  std::optional<std::string> unitId_;
};

}  // namespace romwell::run
