/*
 * Takes one unit through one script. UnitRun joins a port, a loader state and a console desk,
 * listens to the desk, and turns what it hears into record events, progress lines and text. run()
 * fixes the order: settings, start event, preflight, search for the unit, script, and last
 * finish(), which writes the end event and hands back the exit status. As one of several units it
 * skips the start event and the preflight, and sends its progress and the unit's output as events.
 */
#include "tools/run_session.h"

#include <QFileInfo>
#include <QJsonArray>
#include <cstdio>
#include <set>

#include "core/script_check.h"
#include "link/com_names.h"
#include "link/port_fault.h"
#include "link/port_probe.h"
#include "link/qt_wait.h"
#include "settings/settings_file.h"
#include "upload/block_transfer.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace romwell::run {

namespace {

// Waits and pauses shorter than this are not worth a line of --verbose.
constexpr std::int64_t kVerboseWaitMs = 1000;

// On Windows this is false even in a console, so progress takes the plain form there.
bool is_terminal(std::FILE* file) {
#ifndef _WIN32
  return ::isatty(fileno(file)) != 0;
#else
  (void)file;
  return false;
#endif
}

ProgressMode progress_mode(const RunOptions& o) {
  // A run on the unit channel draws nothing itself: blockSent() sends its progress as events.
  if (o.quiet || o.unitChannel) return ProgressMode::Off;
  return is_terminal(stderr) ? ProgressMode::Terminal : ProgressMode::Plain;
}

QString hex4(std::uint32_t sum) {
  // Keeps the low 16 bits: 0x1234A is shown as "234a".
  return QString("%1").arg(sum & 0xFFFF, 4, 16, QLatin1Char('0'));
}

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

int usage_error(const std::string& text) {
  std::fprintf(stderr, "romwell-run: %s\nTry 'romwell-run --help'.\n", text.c_str());
  std::fflush(stderr);
  return kExitNoUnit;
}

// There are three results: nullopt with `error` set when the named file cannot be used, the path
// to read, or an empty string when no file was named and the default one is not in the working
// directory. Callers must tell the empty string from nullopt, since it means going on without
// settings.
std::optional<std::string> settings_to_read(const RunOptions& o, std::string& error) {
  if (o.ini) {
    const QFileInfo info(QString::fromStdString(*o.ini));
    if (!info.exists()) {
      error = "the settings file " + *o.ini + " does not exist";
      return std::nullopt;
    }
    if (!info.isFile() || !info.isReadable()) {
      error = "the settings file " + *o.ini + " is not a readable regular file";
      return std::nullopt;
    }
    return *o.ini;
  }
  if (QFileInfo(kSettingsFileName).isFile()) return std::string(kSettingsFileName);
  return std::string();
}

QJsonObject start_event(const RunOptions& o, const std::string& settingsName) {
  const QString script = QString::fromStdString(o.script);
  QJsonArray ports;
  for (const auto& port : o.ports) ports.append(QString::fromStdString(port));
  // A script that cannot be read, or a run without settings, is recorded as null and not as an
  // empty string.
  return QJsonObject{
      {"event", "start"},
      {"tool", "romwell-run"},
      {"version", ROMWELL_VERSION},
      {"script", script},
      {"script_sha256", file_sha256(script).isEmpty() ? QJsonValue() : file_sha256(script)},
      {"settings", settingsName.empty() ? QJsonValue() : QString::fromStdString(settingsName)},
      {"host", host_name()},
      {"ports", ports},
  };
}

// The port, state and desk are made before the loader, which is built from references to them. The
// port listener and the port namer capture `this`, so the object must stay where it is while they
// are set.
UnitRun::UnitRun(const RunOptions& options, std::optional<PortTarget> target, RunRecord& record)
    : options_(options),
      target_(std::move(target)),
      record_(record),
      progress_(progress_mode(options), stderr) {
  // Text lines then share standard output with the events, which keeps the two in order for the
  // process that reads them.
  if (options.unitChannel) text_ = stdout;
  // With no port given the run begins on COM1's target; after find_unit() the port's own number
  // tells which COM answered.
  port_ = make_port(target_ ? *target_ : com_target(1));
  state_ = std::make_unique<LoaderState>();
  ConsoleDesk::Options deskOptions;
  deskOptions.assumeYes = options.yes;
  deskOptions.listener = this;
  deskOptions.quiet = options.quiet;
  deskOptions.err = text_;
  // The record on standard output keeps it to itself: the unit's words go to standard error.
  if (options.record == "-") deskOptions.out = stderr;
  desk_ = std::make_unique<ConsoleDesk>(deskOptions);
  loader_ = std::make_unique<Loader>(Loader{*state_, *port_, *desk_});
  port_->setDataListener([this](std::string_view bytes) { unitOutput(bytes); });
  // Texts name a port with its device, and a port given by its path by that path.
  desk_->setPortNamer([this](int n) -> std::optional<ConsoleDesk::PortName> {
    if (n < 1) return std::nullopt;
    // Just the number of the port given on the command line gets the name the user typed; for
    // other numbers that part stays empty.
    const bool given = target_ && n == target_->comNumber;
    return ConsoleDesk::PortName{given ? target_->given : std::string(), device_for_com(n)};
  });
}

UnitRun::~UnitRun() {
  // The listener calls into this object, so it is taken off before the members are destroyed.
  port_->setDataListener(nullptr);
}

// Without a given port this is empty until findUnit() has found one, so earlier events carry an
// empty unit name.
std::string UnitRun::unitName() const {
  if (target_) return target_->given;
  return foundUnit_;
}

void UnitRun::event(const char* name, QJsonObject fields) {
  fields.insert("event", name);
  record_.write(std::move(fields));
}

void UnitRun::unitOutput(std::string_view bytes) {
  if (options_.unitChannel) {
    // Latin-1 maps each byte to one character, so bytes above 0x7F survive the trip through JSON
    // and the reader gets them back with toLatin1().
    event("output",
          {{"unit", QString::fromStdString(unitName())},
           {"text", QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()))}});
    return;
  }
  // Takes the progress line away first, so that the unit's words do not land in the middle of it.
  progress_.clear();
  desk_->showUnitOutput(bytes);
}

// Ends the unit's output before anything else is printed, then writes the end event and returns
// `status` unchanged, so that run() can return the call directly. In a quiet run the last status
// is printed here.
int UnitRun::finish(const char* outcome, int status) {
  desk_->finishUnitOutput();
  if (options_.quiet && !lastStatus_.empty()) {
    std::fprintf(text_, "status: %s\n", lastStatus_.c_str());
    std::fflush(text_);
  }
  event("end", {{"unit", QString::fromStdString(unitName())},
                {"outcome", outcome},
                {"exit", status},
                {"seconds", record_.seconds()}});
  return status;
}

int UnitRun::run() {
  desk_->installSignalHandlers();
  if (options_.unitChannel) desk_->stopWhenInputCloses();
  std::string error;
  const auto settings = settings_to_read(options_, error);
  // This return comes before the start event and does not go through finish(), so a record already
  // opened gets neither a start nor an end.
  if (!settings) return usage_error(error);
  // The name shown may differ from the file read: a run of several units reads a copy but reports
  // the original's name.
  const std::string settingsName = options_.settingsName.value_or(*settings);
  if (!options_.unitChannel) record_.write(start_event(options_, settingsName));
  if (!settings->empty() && read_defaults(*loader_, *settings) != SettingsRead::Read) {
    return usage_error("cannot read the settings file " + *settings);
  }
  // Must come after read_defaults(), so that the command line wins over a baud rate in the
  // settings.
  if (options_.baud) port_->setBaud(*options_.baud);
  // An unattended run: the settings' own automatic script is not run, and a port that never
  // answered is not opened blindly.
  state_->AutomaticMode = true;

  if (!options_.unitChannel) {
    if (const auto status = preflight(settingsName)) return *status;
  }
  // A search cut short by the user and one that found nothing both come back false;
  // quitRequested() tells them apart and decides the outcome and the exit status.
  if (!findUnit()) {
    if (desk_->quitRequested()) {
      say_error("interrupted while looking for the unit on " + searchedPorts());
      return finish(kOutcomeInterrupted, kExitFailed);
    }
    return finish(kOutcomeNoUnit, kExitNoUnit);
  }
  state_->ScriptPath = options_.script;
  const ScriptOutcome outcome = run_script(*loader_);
  if (outcome == ScriptOutcome::Interrupted) reportInterruption();
  port_->setOpen(false);
  switch (outcome) {
    case ScriptOutcome::Completed:
      return finish(kOutcomeCompleted, kExitCompleted);
    case ScriptOutcome::UploadFailed:
    case ScriptOutcome::Cancelled:
      return finish(kOutcomeUploadFailed, kExitFailed);
    case ScriptOutcome::Interrupted:
      return finish(kOutcomeInterrupted, kExitFailed);
    // These two leave the switch and share the "stopped" ending below.
    case ScriptOutcome::OpenFailed:
    case ScriptOutcome::Stopped:
      break;
  }
  return finish(kOutcomeStopped, kExitFailed);
}

// Checks the script before a port is opened. A value means the run ends here with that status;
// nullopt means go on. With --check there is a value in either case, so such a run never reaches
// findUnit().
std::optional<int> UnitRun::preflight(const std::string& settingsName) {
  CheckInput input;
  input.scriptPath = options_.script;
  input.settingsPath = settingsName;
  // The prompts come from the state, so the settings must have been read by now.
  input.primaryPrompt = state_->PrimaryPrompt;
  input.secondaryPrompt = state_->SecondaryPrompt;
  // Counts as unattended when --yes is given and standard input is not a terminal. On Windows
  // is_terminal() is false, so --yes alone decides.
  input.messagesUnattended = options_.yes && !is_terminal(stdin);
  const CheckReport report = check_script(input);
  for (const auto& finding : report.findings) {
    // --quiet hides findings that are not errors, unless --check asked for them all.
    if (finding.error || options_.check || !options_.quiet) {
      std::fprintf(stderr, "%s\n", format_finding(finding).c_str());
    }
  }
  if (options_.check) {
    for (const auto& upload : report.uploads) {
      std::fputs(format_planned_upload(options_.script, upload).c_str(), stderr);
    }
  }
  std::fflush(stderr);
  if (report.hasError()) {
    if (!options_.check) say_error("the preflight check found errors: no port was opened");
    return finish(kOutcomePreflightFailed, kExitFailed);
  }
  if (options_.check) return finish(kOutcomeCompleted, kExitCompleted);
  return std::nullopt;
}

// Uses the given port if there is one, otherwise searches the COM numbers. Both ways write a
// "port" event for failure as well as success.
bool UnitRun::findUnit() {
  if (target_) return probeGivenPort(*target_);
  const bool found = find_unit(*loader_) != -1;
  if (found) foundUnit_ = "COM" + std::to_string(port_->comNumber());
  const std::string device = found ? device_for_com(port_->comNumber()) : std::string();
  event("port", {{"unit", found ? QString::fromStdString(foundUnit_) : QJsonValue()},
                 {"device", found ? QString::fromStdString(device) : QJsonValue()},
                 {"baud", port_->baud()},
                 {"found", found}});
  if (!found && !desk_->quitRequested()) explainSearchFailure();
  // A quit request overrules a unit that was found, so run() reports the interruption and does not
  // start the script.
  return found && !desk_->quitRequested();
}

// Works in three stages, each with its own failure: a look at the device, opening it, and waiting
// for a prompt. The first two report through fail(); silence has its own message and the fault "no
// prompt". The port stays open on success, ready for the script.
bool UnitRun::probeGivenPort(const PortTarget& target) {
  auto portEvent = [&](bool found, const char* fault) {
    event("port", {{"unit", QString::fromStdString(target.given)},
                   {"device", QString::fromStdString(target.device)},
                   {"baud", port_->baud()},
                   {"found", found},
                   {"fault", fault == nullptr ? QJsonValue() : QJsonValue(fault)}});
  };
  auto fail = [&](const PortDiagnosis& diagnosis, const char* fault) {
    say_error(port_fault_message(target.given, target.device, diagnosis));
    portEvent(false, fault);
    return false;
  };
  // Indexed by the numeric value of PortFault, so the words must keep the order of that enum, and
  // a value added there needs a word here.
  static const char* const kFaultWords[] = {"none",          "missing",    "busy",
                                            "access denied", "not serial", "cannot open"};
  // A port on the network has no device here to look at: its open says what is wrong.
  const PortDiagnosis diagnosis = target.network ? PortDiagnosis{} : diagnose_device(target.device);
  if (diagnosis.fault != PortFault::None) {
    return fail(diagnosis, kFaultWords[static_cast<int>(diagnosis.fault)]);
  }
  try {
    port_->setOpen(true);
  } catch (const PortError& error) {
    // The open reports failure by exception; its text is turned back into a diagnosis, so that
    // both stages give the same kind of message.
    const PortDiagnosis opened = diagnosis_from_open_error(error.what());
    return fail(opened, kFaultWords[static_cast<int>(opened.fault)]);
  }
  // check_com() is handed nothing but the loader, so the number to test must be in the state
  // before the call.
  state_->PortUnderTest = target.comNumber;
  const bool found = check_com(*loader_);
  // Tested before `found`, so that an interrupted probe is not reported as a silent port. The
  // event then has a null fault.
  if (desk_->quitRequested()) {
    portEvent(false, nullptr);
    return false;
  }
  if (!found) {
    say_error(silent_port_message(target.given, target.device, state_->PrimaryPrompt,
                                  state_->SecondaryPrompt, port_->baud()));
    portEvent(false, "no prompt");
    return false;
  }
  portEvent(true, nullptr);
  return true;
}

void UnitRun::reportInterruption() {
  progress_.clear();
  std::string where = "interrupted";
  // A line number of 0 means there is no script line to name, and the text stays at "interrupted".
  if (state_->ScriptFileLine > 0) {
    where +=
        " at script line " + std::to_string(state_->ScriptFileLine) + " (" + state_->LineCopy + ")";
  }
  if (const std::string upload = desk_->uploadActivity(); !upload.empty()) where += ", " + upload;
  std::fprintf(text_, "romwell-run: %s\n", where.c_str());
  std::fflush(text_);
}

std::string UnitRun::searchedPorts() const {
  if (target_) return desk_->namePorts("COM" + std::to_string(target_->comNumber));
  const int configured = state_->ConfiguredPort;
  // With 3 configured the list is "COM3, COM1 or COM2"; with 0 it is "COM1 or COM2".
  return desk_->namePorts((configured > 0 ? "COM" + std::to_string(configured) + ", " : "") +
                          "COM1 or COM2");
}

void UnitRun::explainSearchFailure() {
  std::set<int> tried;
  for (int n : {state_->ConfiguredPort, 1, 2}) {
    // Skips an unset port number and repeats: with COM1 configured, the numbers explained are 1
    // and 2, once each.
    if (n < 1 || !tried.insert(n).second) continue;
    const std::string given = "COM" + std::to_string(n);
    const std::string device = device_for_com(n);
    // A network port is not looked at as a local device, so it is reported as silent.
    const PortDiagnosis diagnosis =
        is_network_port_name(device) ? PortDiagnosis{} : diagnose_device(device);
    say_error(diagnosis.fault == PortFault::None
                  ? silent_port_message(given, device, state_->PrimaryPrompt,
                                        state_->SecondaryPrompt, port_->baud())
                  : port_fault_message(given, device, diagnosis));
  }
  say_error("no unit answered on " + searchedPorts());
}

void UnitRun::messageShown(const std::string& text) {
  progress_.clear();
  event("message",
        {{"unit", QString::fromStdString(unitName())}, {"text", QString::fromStdString(text)}});
}

void UnitRun::statusShown(const std::string& text) {
  progress_.clear();
  // Kept for finish(), which prints it at the end of a quiet run.
  lastStatus_ = text;
  event("status",
        {{"unit", QString::fromStdString(unitName())}, {"text", QString::fromStdString(text)}});
}

void UnitRun::transferStarted(const ProgressFacts& facts) {
  // The framing counts as well as the baud rate: with 8 data bits, no parity and 1 stop bit a byte
  // takes ten bits on the line, so 9600 baud carries at most 960 bytes a second.
  const double lineRate = line_bytes_per_second(port_->baud(), port_->dataBits(),
                                                port_->parity() != Parity::None, port_->stopBits());
  meter_.start(facts.path, facts.size, kBlockSize, lineRate, steady_now_ms());
  transferring_ = true;
  // -1 marks that no progress event has gone out yet, so the first block of each transfer sends
  // one at once.
  lastChannelProgressMs_ = -1;
}

void UnitRun::blockSent() {
  const std::int64_t now = steady_now_ms();
  const TransferFigures& f = meter_.block(now);
  if (!options_.unitChannel) {
    progress_.update(f, now);
    return;
  }
  // Progress events are spaced by kRedrawInterval, but the last block is let through whatever the
  // time, because the reader finishes its line when sent reaches total.
  const bool last = f.sent >= f.total;
  if (!last && lastChannelProgressMs_ >= 0 &&
      now - lastChannelProgressMs_ < kRedrawInterval.count()) {
    return;
  }
  lastChannelProgressMs_ = now;
  event("progress", {{"unit", QString::fromStdString(unitName())},
                     {"file", QString::fromStdString(f.file)},
                     {"sent", static_cast<qint64>(f.sent)},
                     {"total", static_cast<qint64>(f.total)},
                     {"seconds", f.seconds},
                     {"bytes_per_second", f.bytesPerSecond},
                     {"line_rate_fraction", f.lineFraction},
                     {"seconds_left", f.secondsLeft},
                     {"blocks_sent", f.blocksSent}});
}

void UnitRun::transferEnded() {
  // Leaves transferring_ set: uploadEnded() still needs it to know that the figures belong to this
  // upload.
  if (transferring_ && meter_.figures().blocksSent > 0) progress_.finish(meter_.figures());
  if (options_.unitChannel) event("progress_end", {{"unit", QString::fromStdString(unitName())}});
}

// Writes the upload's result. An upload that ended before its transfer began gets zero figures
// instead of those of the previous file.
void UnitRun::uploadEnded(bool complete) {
  const LoaderState& st = *state_;
  const TransferFigures f = transferring_ ? meter_.figures() : TransferFigures{};
  const int expected = transferring_ ? meter_.blocksExpected() : 0;
  const QString file = QString::fromStdString(st.UploadPath);
  // Read from disk now, after the transfer, so it describes the file as it is at this moment; null
  // if it can no longer be read.
  const QString sha = file_sha256(file);
  event("upload", {{"unit", QString::fromStdString(unitName())},
                   {"file", file},
                   {"size", static_cast<qint64>(st.FileSize)},
                   {"sum", hex4(st.FileChecksum)},
                   {"sha256", sha.isEmpty() ? QJsonValue() : sha},
                   {"address", QString::fromStdString(st.LoadAddress)},
                   {"version", QString::fromStdString(st.LoadVersion)},
                   {"blocks", expected},
                   {"blocks_sent", f.blocksSent},
                   {"seconds", f.seconds},
                   {"bytes_per_second", f.bytesPerSecond},
                   {"line_rate_fraction", f.lineFraction},
                   {"ok", complete && transferring_ && f.blocksSent == expected}});
  // Cleared so that a later upload that fails early does not take over these figures.
  transferring_ = false;
}

void UnitRun::waitStarting(Desk::WaitKind kind, const std::string& what, std::int64_t ms) {
  if (!options_.verbose) return;
  // Settle pauses are shown whatever their length; other waits must exceed the limit, so 1000 ms
  // is silent and 1500 ms is shown as "1.5 s".
  if (kind != Desk::WaitKind::SettlePause && ms <= kVerboseWaitMs) return;
  progress_.clear();
  std::fprintf(text_, "wait: up to %s for %s\n", seconds_text(ms).c_str(), what.c_str());
  std::fflush(text_);
}

}  // namespace romwell::run
