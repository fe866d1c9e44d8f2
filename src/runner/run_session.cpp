#include "runner/run_session.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "core/text_file.h"
#include "script/script_check.h"
#include "link/com_names.h"
#include "link/port_fault.h"
#include "link/port_probe.h"
#include "core/text_rules.h"
#include "port/qt_wait.h"
#include "settings/settings_file.h"
#include "runner/run_notes.h"
#include "runner/unit_identity.h"
#include "upload/block_transfer.h"
#include "upload/byte_sum.h"

namespace romwell::run {

namespace {

// How often an owned unit tells its owner how its upload goes: a tile or a line of a board of
// many units read at a distance needs no more, and each figure wakes the owner's thread.
constexpr std::chrono::milliseconds kOwnerProgressInterval{1000};

// Waits and pauses shorter than this are not worth a line of --verbose.
constexpr std::int64_t kVerboseWaitMs = 1000;
// How much of a unit's answer a message about its identity quotes.
constexpr std::size_t kQuotedAnswer = 80;


std::string hex4(std::uint32_t sum) {
  return QString("%1").arg(sum & 0xFFFF, 4, 16, QLatin1Char('0')).toStdString();
}

// A name, a device or a digest on a record line: null while the run has none.
std::optional<std::string> known(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return value;
}

// One decimal is kept, so 1500 ms reads "1.5 s".
std::string seconds_text(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace

void say_error(const std::string& text) {
  std::fprintf(stderr, "romwell-run: %s\n", text.c_str());
  std::fflush(stderr);
}

// Returns the status so that a caller can print and leave in one statement. It is the same status
// as for a unit that was not found.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "romwell-run: %s\nTry 'romwell-run --help'.\n", text.c_str());
  std::fflush(stderr);
  return kExitNoUnit;
}

Voice console_voice() {
  Voice voice;
  voice.line = [](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  };
  voice.error = [](const std::string& text) { say_error(text); };
  voice.usage = [](const std::string& text) { usage_error(text); };
  return voice;
}

RunStart run_start(const RunOptions& o) {
  return {o.script, o.ports, o.record, o.check, o.quiet, o.strict};
}

std::optional<std::string> settings_to_read(const std::optional<std::string>& ini,
                                            std::string& error) {
  // The default file is a default only when nothing at all is there: a FIFO, a folder or a
  // device under its name is a settings file that cannot be read, refused as --ini refuses it
  // (never skipped, which would load the unit with settings nobody chose).
  const std::string path = ini ? *ini : std::string(kSettingsFileName);
  if (!ini && !path_exists(path)) return std::string();
  // Opened without blocking (a FIFO is refused, not waited on) and closed again: the readers
  // open it themselves.
  const OpenedFile opened = open_regular_file(path);
  if (opened.refusal != OpenRefusal::None) {
    error = "the settings file " + path + " " + refusal_phrase(opened.refusal);
    return std::nullopt;
  }
  return path;
}

std::optional<std::string> settings_to_read(const RunOptions& o, std::string& error) {
  return settings_to_read(o.ini, error);
}

record_line::Start start_event(const RunStart& o, const std::string& settingsName,
                               const RunRecord& record, bool scriptChecked) {
  const QString sha = record.isOpen() && scriptChecked ? file_sha256(o.script) : QString();
  record_line::Start start;
  start.tool = "romwell-run";
  start.version = ROMWELL_VERSION;
  start.script = o.script;
  start.scriptSha256 = known(sha.toStdString());
  start.settings = known(settingsName);
  start.host = host_name().toStdString();
  start.ports = o.ports;
  return start;
}

std::vector<RunInput> run_inputs(const RunStart& o, const std::string& settingsPath,
                                 const CheckReport& report,
                                 const std::vector<std::string>& portDevices) {
  std::vector<RunInput> inputs{{"the script", o.script}, {"the settings file", settingsPath}};
  for (const auto& file : report.files) inputs.push_back({"upload file", file});
  for (const auto& device : portDevices) inputs.push_back({"the port", device});
  return inputs;
}

std::optional<int> open_record(const RunStart& o, const std::vector<RunInput>& inputs,
                               RunRecord& record, const Voice& voice) {
  if (!o.record) return std::nullopt;
  std::string error = record_refusal(*o.record, inputs);
  if (error.empty() && record.open(*o.record, error)) return std::nullopt;
  voice.usage(error);
  return kExitNoUnit;
}

void print_preflight(const RunStart& o, const CheckReport& report, const Voice& voice) {
  for (const auto& finding : report.findings) {
    if (finding.error || o.check || !o.quiet) voice.line(format_finding(finding));
  }
  if (o.check) {
    for (const auto& upload : report.uploads) {
      std::string text = format_planned_upload(o.script, upload);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      voice.line(text);
    }
  }
  if (report.hasError() && !o.check) {
    voice.error(o.strict ? "the preflight check found errors (with --strict every warning is "
                           "one): no port was opened"
                         : "the preflight check found errors: no port was opened");
  }
}

Preflight run_preflight(const RunStart& o, const CheckInput& input,
                        const std::string& settingsRead,
                        const std::vector<std::string>& portDevices, RunRecord& record,
                        const Voice& voice) {
  Preflight preflight{check_script(input), std::nullopt};
  const CheckReport& report = preflight.report;
  preflight.recordRefused =
      open_record(o, run_inputs(o, settingsRead, report, portDevices), record, voice);
  if (preflight.recordRefused) return preflight;
  record.write(start_event(o, input.settingsPath, record, !report.hasError()));
  print_preflight(o, report, voice);
  return preflight;
}

int status_with_record(const RunRecord& record, int status, const Voice& voice) {
  if (record.failure().empty()) return status;
  if (record.takeSummaryTurn()) voice.error(record.failureSummary(status == kExitCompleted));
  return std::max(status, kExitFailed);
}

int status_with_record(const RunRecord& record, int status, std::FILE* text) {
  Voice voice;
  voice.error = [text](const std::string& line) {
    std::fprintf(text, "romwell-run: %s\n", line.c_str());
    std::fflush(text);
  };
  return status_with_record(record, status, voice);
}

UnitRun::UnitRun(const RunOptions& options, std::optional<PortTarget> target, const ComMap& comMap,
                 RunRecord& record)
    : UnitRun(unit_job(options), std::move(target), comMap, record, UnitRole{}, &options) {}

UnitRun::UnitRun(UnitJob job, std::optional<PortTarget> target, const ComMap& comMap,
                 RunRecord& record, UnitRole role)
    : UnitRun(std::move(job), std::move(target), comMap, record, std::move(role), nullptr) {}

UnitRun::UnitRun(UnitJob job, std::optional<PortTarget> target, const ComMap& comMap,
                 RunRecord& record, UnitRole role, const RunOptions* commandLine)
    : job_(std::move(job)),
      commandLine_(commandLine),
      role_(std::move(role)),
      target_(std::move(target)),
      record_(record),
      progress_(job_.quiet || role_.sink != nullptr
                    ? ProgressMode::Off
                    : (is_terminal(stderr) ? ProgressMode::Terminal : ProgressMode::Plain),
                stderr) {
  runId_ = role_.runId.empty() ? RunIds(record_.stream()).next() : role_.runId;
  if (owned()) begunAt_ = record_.seconds();
  // A run of one unit: every line of the record is its own. Units of an owner share the
  // record, and each line of theirs carries its run id itself.
  if (!owned()) record_.setRun(runId_);
  port_ = role_.openPort ? std::move(role_.openPort)
                         : make_port(target_ ? *target_ : com_target(1, comMap), comMap);
  if (role_.heldLock >= 0) port_->setLockHeldBy(role_.heldLock);
  state_ = std::make_unique<LoaderState>();
  ConsoleDesk::Options deskOptions;
  // An owned unit has no operator at a terminal of its own to press Enter.
  deskOptions.assumeYes = owned() || commandLine_->yes;
  deskOptions.listener = this;
  deskOptions.quiet = job_.quiet;
  if (owned()) {
    deskOptions.say = [this](const std::string& text) { tell(unit_event::Said{text}); };
    deskOptions.ownThread = true;
  }
  // The record on standard output keeps it to itself: the unit's words go to standard error.
  if (!owned() && commandLine_->record == "-") deskOptions.out = stderr;
  desk_ = std::make_unique<ConsoleDesk>(deskOptions);
  loader_ = std::make_unique<Loader>(Loader{*state_, *port_, *desk_});
  port_->setDataListener([this](std::string_view bytes) { unitOutput(bytes); });
  // Texts name a port with its device, and a port given by its path by that path.
  desk_->setPortNamer([this](int n) -> std::optional<ConsoleDesk::PortName> {
    if (n < 1) return std::nullopt;
    const bool given = target_ && n == target_->comNumber;
    return ConsoleDesk::PortName{given ? target_->given : std::string(), port_->comMap().device(n)};
  });
}

UnitRun::~UnitRun() {
  // The listener captured this object. It is taken off before the members are destroyed, so that
  // bytes arriving late cannot reach a run that is half gone.
  port_->setDataListener(nullptr);
}

void UnitRun::requestStop() {
  desk_->requestStop();
}

void UnitRun::tell(UnitEvent event) {
  if (role_.sink != nullptr) role_.sink->onUnitEvent(std::move(event));
}

void UnitRun::say(const std::string& text) {
  if (owned()) return tell(unit_event::Said{text});
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void UnitRun::sayError(const std::string& text) {
  say("romwell-run: " + text);
}

// Without a target the name stays empty until findUnit() has found a port, so events written
// before that carry an empty unit.
std::string UnitRun::unitName() const {
  if (target_) return target_->given;
  return foundUnit_;
}

void UnitRun::writeLine(RecordLine line) {
  if (holding_) {
    // Its time is now, though it is written after the unit_start.
    held_.push_back({std::move(line), record_.stamp(runId_)});
    return;
  }
  record_.write(std::move(line), runId_);
}

void UnitRun::beginUnitRecord() {
  unitRunBegun_ = true;
  // A station's unit: the station has written its unit_start.
  if (role_.unitStarted) {
    tell(unit_event::UnitStarted{std::nullopt});
    return;
  }
  holding_ = true;
  unitStartStamp_ = record_.stamp(runId_);
}

void UnitRun::writeUnitStart() {
  if (!holding_) return;
  holding_ = false;
  tell(unit_event::UnitStarted{unitId_});
  const std::string unit = unitName();
  std::string device;
  if (target_) {
    device = target_->device;
  } else if (found_) {
    device = port_->comMap().device(port_->comNumber());
  }
  record_.write(StampedLine{
      record_line::UnitStart{known(unit), known(device), unitId_, std::nullopt}, unitStartStamp_});
  for (const auto& line : held_) record_.write(line);
  held_.clear();
}

void UnitRun::unitOutput(std::string_view bytes) {
  if (owned()) return tell(unit_event::Output{std::string(bytes)});
  progress_.clear();
  desk_->showUnitOutput(bytes);
}

int UnitRun::finish(Outcome outcome, int status) {
  writeUnitStart();
  if (!owned()) desk_->finishUnitOutput();
  // The last status line tells how the run ended, and where.
  if (const auto closing = final_status(outcome, where())) {
    statusShown(*closing);
    say("status: " + *closing);
  } else if (job_.quiet && !lastStatus_.empty()) {
    say("status: " + lastStatus_);
  }
  // A unit of an owner leaves the record's failure to its owner, which says it once.
  const int withRecord = owned() ? status : status_with_record(record_, status, stderr);
  // The unit's own length, not the owner's time so far.
  const double seconds = record_.seconds() - begunAt_;
  record_.write(record_line::End{known(unitName()), outcome, withRecord, seconds}, runId_);
  // The end event itself may be the write that fails.
  const int final = owned() ? withRecord : status_with_record(record_, withRecord, stderr);
  printSummary(outcome, final);
  tell(unit_event::Finished{outcome, final, seconds});
  return final;
}

void UnitRun::printSummary(Outcome outcome, int status) {
  // A run that asks for the unit's identity names it at its end; a unit of several leaves
  // that to its owner's table.
  if (!job_.identity || owned() || !unitRunBegun_) return;
  const std::string unit =
      unitId_ ? "unit " + printable_excerpt(*unitId_, kQuotedAnswer) : "unit with no identity";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", record_.seconds());
  say("summary: " + unit + " on " + where() + ": " + outcome_word(outcome) + " (exit " +
      std::to_string(status) + ") in " + seconds + " s");
}

std::optional<int> UnitRun::askIdentity() {
  IdentityReader reader(QRegularExpression(QString::fromStdString(job_.identity->pattern)),
                        state_->AwaitedPrompt);
  IdentityAsked asked = IdentityAsked::NoPrompt;
  try {
    asked = ask_identity(*loader_, replace_escapes(job_.identity->command), reader);
  } catch (const PortError& error) {
    try {
      port_->setOpen(false);
    } catch (const PortError&) {
      // Its device is gone: there is nothing left to close.
    }
    sayError(where() + ": the port failed while the unit was asked for its identity: " +
             error.what());
    return finish(Outcome::Stopped, kExitFailed);
  }
  if (asked == IdentityAsked::Stopped) {
    port_->setOpen(false);
    sayError("interrupted while asking the unit on " + where() + " for its identity");
    return finish(Outcome::Interrupted, kExitFailed);
  }
  unitId_ = reader.identity();
  if (unitId_) {
    if (!job_.quiet) say("id: " + printable_excerpt(*unitId_, kQuotedAnswer));
    return std::nullopt;
  }
  std::string why;
  if (asked == IdentityAsked::NoPrompt) {
    why = "no prompt \"" + state_->AwaitedPrompt + "\" came within " +
          seconds_text(std::int64_t{state_->PromptTimeoutTicks} * kTickMs) + " of --id-command";
  } else {
    why = "its answer holds no match of --id-pattern '" + job_.identity->pattern + "'";
  }
  why += " on " + where() + " (it said \"" + printable_excerpt(reader.answer(), kQuotedAnswer) +
         "\")";
  if (job_.strict) {
    port_->setOpen(false);
    sayError("the unit gave no identity: " + why + "; with --strict it is not loaded");
    return finish(Outcome::NoIdentity, kExitFailed);
  }
  if (!job_.quiet) sayError("the unit gave no identity: " + why + "; it is loaded without one");
  return std::nullopt;
}

int UnitRun::run() {
  if (owned()) {
    // A unit of an owner has its record lines begin here: what its settings make the loader
    // say is its own, after its unit_start. The owner read the settings once for all its
    // units.
    beginUnitRecord();
    if (job_.settings) apply_settings(*loader_, *job_.settings);
  } else {
    // A run of one unit hears the signals and reads its settings itself.
    desk_->installSignalHandlers();
    std::string error;
    const auto settings = settings_to_read(*commandLine_, error);
    if (!settings) return usage_error(error);
    job_.settingsName = *settings;
    if (job_.verbose) say_settings(*settings);
    if (!settings->empty() && read_defaults(*loader_, *settings) != SettingsRead::Read) {
      return usage_error("cannot read the settings file " + *settings);
    }
  }
  if (job_.baud) port_->setBaud(*job_.baud);
  // An unattended run: the settings' own automatic script is not run, and a port that never
  // answered is not opened blindly.
  state_->AutomaticMode = true;

  if (!owned()) {
    // A run of one unit writes its start line first, in the preflight.
    if (const auto status = preflight()) return *status;
    beginUnitRecord();
  }
  if (!findUnit()) {
    if (desk_->quitRequested()) {
      sayError("interrupted while looking for the unit on " + searchedPorts());
      return finish(Outcome::Interrupted, kExitFailed);
    }
    return finish(Outcome::NoUnit, kExitNoUnit);
  }
  if (job_.identity && !role_.unitStarted) {
    if (const auto status = askIdentity()) return *status;
  }
  writeUnitStart();
  const Outcome outcome = run_script_job(*loader_, job_.script);
  if (outcome == Outcome::Interrupted) reportInterruption();
  port_->setOpen(false);
  return finish(outcome, exit_status(outcome));
}

std::optional<int> UnitRun::preflight() {
  const RunOptions& options = *commandLine_;
  CheckInput input;
  input.scriptPath = job_.script;
  input.settingsPath = job_.settingsName;
  input.primaryPrompt = state_->PrimaryPrompt;
  input.secondaryPrompt = state_->SecondaryPrompt;
  input.messagesUnattended = options.yes && !is_terminal(stdin);
  input.strict = job_.strict;
  input.takeSums = options.check;
  const Preflight preflight = run_preflight(run_start(options), input, job_.settingsName,
                                            portDevices(), record_, console_voice());
  if (preflight.recordRefused) return *preflight.recordRefused;
  if (preflight.report.hasError()) return finish(Outcome::PreflightFailed, kExitFailed);
  if (options.check) return finish(Outcome::Completed, kExitCompleted);
  return std::nullopt;
}

std::vector<std::string> UnitRun::portDevices() const {
  std::vector<std::string> devices;
  if (target_) {
    if (!target_->address.onNetwork()) devices.push_back(target_->address.device);
    return devices;
  }
  for (const int n : search_order(*state_)) {
    const PortAddress address = port_->comMap().address(n);
    if (!address.onNetwork()) devices.push_back(address.device);
  }
  return devices;
}

bool UnitRun::findUnit() {
  if (target_) return found_ = probeGivenPort(*target_);
  if (!job_.quiet) say("probe: looking for the unit on " + searchedPorts());
  // Each port once, without the loader's notes of a port that will not open: when no unit
  // answers, each port's own fault is told below.
  const bool found = search_unit(*loader_) != -1;
  found_ = found;
  if (found) foundUnit_ = "COM" + std::to_string(port_->comNumber());
  const std::string device = found ? port_->comMap().device(port_->comNumber()) : std::string();
  if (found) tell(unit_event::PortReached{device});
  // Each port's own fault is told on standard error: the line has none.
  writeLine(record_line::Port{found ? known(foundUnit_) : std::nullopt, known(device),
                              port_->baud(), found, std::nullopt});
  if (!found && !desk_->quitRequested()) explainSearchFailure();
  return found && !desk_->quitRequested();
}

bool UnitRun::probeGivenPort(const PortTarget& target) {
  auto portEvent = [&](bool found, const char* fault) {
    writeLine(record_line::Port{
        target.given, target.device, port_->baud(), found,
        fault == nullptr ? std::optional<std::string>() : std::optional<std::string>(fault)});
  };
  auto fail = [&](const PortDiagnosis& diagnosis, const char* fault) {
    sayError(port_fault_message(target.given, target.device, diagnosis));
    portEvent(false, fault);
    return false;
  };
  static const char* const kFaultWords[] = {"none",          "missing",    "busy",
                                            "access denied", "not serial", "cannot open"};
  // A port the owner handed over open needs no look at its device and no open: the owner's
  // probe opened it and heard the unit on it.
  if (!port_->isOpen()) {
    // A port on the network has no device here to look at: its open says what is wrong.
    const PortDiagnosis diagnosis = target.address.onNetwork()
                                        ? PortDiagnosis{}
                                        : diagnose_device(target.address.device, role_.heldLock);
    if (diagnosis.fault != PortFault::None) {
      return fail(diagnosis, kFaultWords[static_cast<int>(diagnosis.fault)]);
    }
    try {
      port_->setOpen(true);
    } catch (const PortError& error) {
      const PortDiagnosis opened = diagnosis_from_open_error(error);
      return fail(opened, kFaultWords[static_cast<int>(opened.fault)]);
    }
  }
  state_->PortUnderTest = target.comNumber;
  const bool found = check_com(*loader_);
  if (desk_->quitRequested()) {
    portEvent(false, nullptr);
    return false;
  }
  if (!found) {
    sayError(silent_port_message(target.given, target.device, state_->PrimaryPrompt,
                                  state_->SecondaryPrompt, port_->baud()));
    portEvent(false, "no prompt");
    return false;
  }
  portEvent(true, nullptr);
  tell(unit_event::PortReached{target.device});
  return true;
}

void UnitRun::reportInterruption() {
  progress_.clear();
  std::string where = "interrupted";
  if (state_->ScriptFileLine > 0) {
    where +=
        " at script line " + std::to_string(state_->ScriptFileLine) + " (" + state_->LineCopy + ")";
  }
  if (const std::string upload = desk_->uploadActivity(); !upload.empty()) where += ", " + upload;
  sayError(where);
}

std::string UnitRun::comName(int n) const {
  return desk_->portName(n, "COM" + std::to_string(n));
}

std::string UnitRun::searchedPorts() const {
  if (target_) return comName(target_->comNumber);
  const std::vector<int> order = search_order(*state_);
  std::string names;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) names += i + 1 == order.size() ? " or " : ", ";
    names += comName(order[i]);
  }
  return names;
}

// The most exact place known: the given port, else the one that answered, else the ports that were
// searched.
std::string UnitRun::where() const {
  if (target_) return comName(target_->comNumber);
  if (found_) return comName(port_->comNumber());
  return searchedPorts();
}

void UnitRun::onEvent(const RunEvent& e) {
  std::visit(Overloaded{
                 [&](const event::PortLost& lost) {
                   tell(unit_event::PortLost{lost.port, lost.reason});
                   writeLine(record_line::PortLost{known(unitName()), lost.port, lost.reason});
                 },
                 [&](const event::MessageShown& m) { messageShown(m.text.whole()); },
                 [&](const event::StatusShown& s) { statusShown(s.text.whole()); },
                 [&](const event::UploadStarted& u) { transferStarted(u.facts); },
                 [&](const event::BlockHandedOver& b) { blockHandedOver(b.bytes); },
                 [&](const event::UploadProgress&) { blockSent(); },
                 [&](const event::UploadFinished&) { transferEnded(); },
                 [&](const event::UploadChecked& c) { uploadEnded(c.complete); },
                 [&](const event::WaitStarted& w) { waitStarting(w.kind, w.what, w.ms); },
                 [&](const event::WaitEnded&) { waitEnded(); },
                 [](const auto&) {},
             },
             e);
}

void UnitRun::explainSearchFailure() {
  for (const int n : search_order(*state_)) {
    const std::string given = "COM" + std::to_string(n);
    const PortAddress address = port_->comMap().address(n);
    const std::string& device = address.name;
    const PortDiagnosis diagnosis =
        address.onNetwork() ? PortDiagnosis{} : diagnose_device(address.device);
    sayError(diagnosis.fault == PortFault::None
                  ? silent_port_message(given, device, state_->PrimaryPrompt,
                                        state_->SecondaryPrompt, port_->baud())
                  : port_fault_message(given, device, diagnosis));
  }
  sayError("no unit answered on " + searchedPorts());
}

void UnitRun::messageShown(const std::string& text) {
  progress_.clear();
  tell(unit_event::Message{text});
  writeLine(record_line::Message{known(unitName()), text});
}

void UnitRun::statusShown(const std::string& text) {
  progress_.clear();
  lastStatus_ = text;
  writeLine(record_line::Status{known(unitName()), text});
}

void UnitRun::transferStarted(const ProgressFacts& facts) {
  const double lineRate = line_bytes_per_second(port_->baud(), port_->dataBits(),
                                                port_->parity(), port_->stopBits());
  meter_.start(facts.path, facts.size, kBlockSize, lineRate, steady_now_ms());
  transferring_ = true;
  sentHash_.reset();
  sentBytes_ = 0;
  sentSum_ = 0;
  lastChannelProgressMs_ = -1;
  handedOver_ = 0;
  queuedBlocks_ = 0;
  mostQueued_ = 0;
  drainSaid_ = false;
}

void UnitRun::blockHandedOver(std::string_view bytes) {
  if (job_.verbose) {
    ++handedOver_;
    // What the port still holds for the line right after the hand-over (a serial driver's
    // queue included): the drain wait waits for it before the next block.
    const int queued = port_->outBuffUsed();
    if (queued > 0) {
      ++queuedBlocks_;
      mostQueued_ = std::max(mostQueued_, queued);
    }
  }
  // The figures of the bytes sent are read from the record only.
  if (!record_.isOpen()) return;
  sentHash_.addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  sentBytes_ += static_cast<std::int64_t>(bytes.size());
  sentSum_ += byte_sum(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void UnitRun::blockSent() {
  const std::int64_t now = steady_now_ms();
  const TransferFigures& f = meter_.block(now);
  if (!owned()) {
    progress_.update(f, now);
    return;
  }
  // An owner's view takes a figure a second and each file's last.
  const bool last = f.sent >= f.total;
  if (!last && lastChannelProgressMs_ >= 0 &&
      now - lastChannelProgressMs_ < kOwnerProgressInterval.count()) {
    return;
  }
  lastChannelProgressMs_ = now;
  tell(unit_event::Progress{f});
}

void UnitRun::transferEnded() {
  if (transferring_ && meter_.figures().blocksSent > 0) progress_.finish(meter_.figures());
  if (transferring_) sayDrain();
  if (owned()) tell(unit_event::Waiting{});
}

void UnitRun::sayDrain() {
  // Said once, as the blocks end (a lost port ends the upload before them).
  if (!job_.verbose || drainSaid_ || handedOver_ <= 0) return;
  drainSaid_ = true;
  const std::string of =
      std::to_string(handedOver_) + (handedOver_ == 1 ? " block" : " blocks");
  if (queuedBlocks_ == 0) {
    say("drain: nothing of the " + of +
        " was still queued when handed over (the line took each at once, or its driver tells "
        "no queue)");
    return;
  }
  say("drain: " + std::to_string(queuedBlocks_) + " of the " + of +
      (queuedBlocks_ == 1 ? " was" : " were") +
      " still queued for the line when handed over (at most " + std::to_string(mostQueued_) +
      " bytes, the driver's queue included); each was waited for before the next");
}

void UnitRun::uploadEnded(bool complete) {
  const LoaderState& st = *state_;
  const TransferFigures f = transferring_ ? meter_.figures() : TransferFigures{};
  if (transferring_) sayDrain();
  const int expected = transferring_ ? meter_.blocksExpected() : 0;
  // The figures of the bytes that went out, never of the file as it is afterwards.
  const std::string sha =
      transferring_ ? QString::fromLatin1(sentHash_.result().toHex()).toStdString() : std::string();
  const bool ok = complete && transferring_ && f.blocksSent == expected;
  record_line::Upload upload;
  upload.unit = known(unitName());
  upload.file = st.UploadPath;
  upload.size = static_cast<std::int64_t>(st.FileSize);
  upload.sum = static_cast<std::uint16_t>(st.FileChecksum & 0xFFFF);
  upload.sentSize = transferring_ ? sentBytes_ : 0;
  upload.sentSum = static_cast<std::uint16_t>(sentSum_ % 65536);
  upload.sha256 = known(sha);
  upload.address = st.LoadAddress;
  upload.version = st.LoadVersion;
  upload.blocks = expected;
  upload.blocksSent = f.blocksSent;
  upload.seconds = f.seconds;
  upload.bytesPerSecond = f.bytesPerSecond;
  upload.lineRateFraction = f.lineFraction;
  upload.ok = ok;
  writeLine(std::move(upload));
  tell(unit_event::Upload{st.UploadPath, hex4(st.FileChecksum),
                          hex4(static_cast<std::uint32_t>(sentSum_ % 65536)), sha, ok});
  transferring_ = false;
  sentHash_.reset();
  sentBytes_ = 0;
  sentSum_ = 0;
}

void UnitRun::waitStarting(Desk::WaitKind kind, const std::string& what, std::int64_t ms) {
  if (!job_.verbose) {
    // On a terminal a long wait shows one line of what is awaited, taken back as it ends; a
    // unit of several hands it to its parent, which shows it on the unit's line.
    const bool shown = progress_.onTerminal() || (owned() && !job_.quiet);
    if (shown && !transferring_ && (kind == Desk::WaitKind::SettlePause || ms >= kVerboseWaitMs)) {
      const std::string port = target_ ? where() : comName(port_->comNumber());
      const std::string text = "waiting up to " + seconds_text(ms) + " for " + what + " on " + port;
      if (owned()) {
        tell(unit_event::Waiting{text});
      } else {
        progress_.note(text);
      }
      waitNoted_ = true;
    }
    return;
  }
  if (kind != Desk::WaitKind::SettlePause && ms <= kVerboseWaitMs) return;
  progress_.clear();
  say("wait: up to " + seconds_text(ms) + " for " + what);
}

void UnitRun::waitEnded() {
  if (!waitNoted_) return;
  waitNoted_ = false;
  if (owned()) {
    tell(unit_event::Waiting{});
  } else {
    progress_.clear();
  }
}

}  // namespace romwell::run
