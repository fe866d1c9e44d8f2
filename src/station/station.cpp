#include "station/station.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include "console/serial_devices.h"
#include "core/test_time_scale.h"
#include "core/text_rules.h"
#include "link/prompt_exchange.h"
#include "port/port_hold.h"
#include "runner/run_session.h"
#include "runner/run_units.h"
#include "runner/unit_thread.h"
#include "runner/unit_identity.h"
#include "station/port_loop.h"
#include "device_file.h"

namespace romwell::station {

namespace {

// Why a port waits although a unit may be on it.
constexpr char kBusyReason[] = "another program holds the port";

// The probe the loader sends when it looks for a unit, and how long it waits for a prompt.
constexpr char kProbeText[] = "\r";
constexpr std::chrono::milliseconds kProbeWait{kProbeTicks * kTickMs};

// A pause of the station's own (between probes) and a wait for a unit's answer, as the tests'
// time scale has them (core/test_time_scale.h): as given unless the tests shorten them.
std::chrono::milliseconds station_pause(std::chrono::milliseconds pause) {
  return std::chrono::milliseconds(scaled_pause_ms(pause.count()));
}
std::chrono::milliseconds unit_answer_wait(std::chrono::milliseconds wait) {
  return std::chrono::milliseconds(scaled_prompt_wait_ms(wait.count()));
}

// The device path of a local port (without "?ignore-cts").
const std::string& local_device(const run::PortTarget& target) {
  return target.address.device;
}

// The device behind a port as the operator should read it: the device a local name resolves to
// (a link in /dev/serial/by-id, a COM number's device) while it is there, else as mapped.
std::string shown_device(const run::PortTarget& target) {
  if (target.address.onNetwork()) return target.device;
  const std::string& device = local_device(target);
  const QString resolved = QFileInfo(QString::fromStdString(device)).canonicalFilePath();
  return resolved.isEmpty() ? device : resolved.toStdString();
}

}  // namespace

// What the system knows of the adapter behind a port: for a USB serial adapter its serial
// number, vendor and product ids and its maker (and on Linux its /dev/serial/by-id name), as
// the system's list of serial ports has them; for a network port host:port.
static run::record_line::Adapter adapter_identity(const run::PortTarget& target) {
  run::record_line::Adapter id;
  if (target.address.onNetwork()) {
    if (target.address.fault.empty()) {
      id.network = target.address.host + ":" + std::to_string(target.address.port);
    }
    return id;
  }
  const std::string& device = local_device(target);
  const std::string resolved = run::resolved_device(device);
  if (resolved.empty()) return id;
  id.device = resolved;
  const auto listed = run::serial_device_of(device);
  if (!listed) return id;
  auto known = [](const std::string& value) {
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
  };
  id.serialNumber = known(listed->serialNumber);
  id.vendorId = known(listed->vendorId);
  id.productId = known(listed->productId);
  id.manufacturer = known(listed->manufacturer);
  id.byId = known(listed->stableName);
  return id;
}

// --- One port --------------------------------------------------------------------------------

struct StationPort {
  int index = 0;
  run::PortTarget target;
  PortLoop loop;
  QTimer timer;  // the next device check or probe
  // The probe in progress.
  std::unique_ptr<AnyComPort> probe;
  std::unique_ptr<PromptMatcher> primary;
  std::unique_ptr<PromptMatcher> secondary;
  QTimer probeDeadline;
  // The probe asks the unit's identity once it answered (--id-command, --id-pattern).
  std::unique_ptr<run::IdentityReader> idReader;
  std::optional<std::string> probedIdentity;  // what the last probe read
  std::optional<std::string> loadedIdentity;  // the unit loaded last on this port
  // The device, held from a unit's arrival until it is gone (local ports).
  PortHold hold;
  bool busy = false;  // another loader held the port at the last probe
  // The unit being loaded.
  std::unique_ptr<run::UnitThread> unit;  // the unit's run while it loads
  std::string run;
  std::string unitId;  // the identity of the unit being loaded ("" when none)
  std::string device;
  std::string lastMessage;
  std::string file;
  std::string sum;      // as the load command line announced it
  std::string sentSum;  // of the bytes sent
  std::string sha256;
  run::Outcome outcome = run::Outcome::Interrupted;  // set when its run ends
  std::string lostReason;  // why the unit's run lost its port ("" while it has not)
  bool reachedUnit = false;  // the unit's run found the unit on its port
  int exit = -1;
  double startedAt = 0;
  bool ended = false;
  std::string reason;  // the last unit's verdict ("PASS" or "FAIL: why"), until the next load
  int passed = 0;
  int failed = 0;
};

class StationEngine {
 public:
  StationEngine(StationConfig config, ComMap comMap, run::RunRecord& record)
      : config_(std::move(config)),
        comMap_(std::move(comMap)),
        record_(record),
        runIds_(record.stream()) {}

  std::vector<StationListener*> listeners;

  std::optional<int> start();
  void stop();
  bool running() const { return running_; }
  std::vector<PortStatus> ports() const;
  Counts counts() const;
  int result() const { return (failed_ > 0) ? run::kExitFailed : run::kExitCompleted; }

 private:
  void publish(const StationEvent& e) {
    // A listener may remove itself while told: tell a copy.
    const auto copy = listeners;
    for (auto* l : copy) l->onStationEvent(e);
  }
  void publishState(StationPort& p);
  void publishCounts() { publish(counts()); }
  void observe(StationPort& p, Observation seen);
  bool deviceExists(const StationPort& p) const;
  void checkDevice(StationPort& p);
  void startProbe(StationPort& p);
  void onProbeActivity(StationPort& p);
  void endProbe(StationPort& p, Observation seen);
  // Closes the probe's port if it is still there (it is let go of later).
  void closeProbe(StationPort& p);
  void unitAnswered(StationPort& p);
  bool identityWanted() const { return config_.job.identity.has_value(); }
  // The station's own words, to its listeners.
  run::Voice voice();
  void askIdentity(StationPort& p, const std::string& prompt);
  void failWithoutIdentity(StationPort& p);
  void writeUnitStart(StationPort& p);
  void startRun(StationPort& p);
  void onUnitEvent(StationPort& p, const run::UnitEvent& e);
  void onRunFinished(StationPort& p);
  void finish();
  bool mayStart() const { return !stopped_ && (!config_.count || unitsStarted_ < *config_.count); }

  StationConfig config_;
  ComMap comMap_;
  run::RunRecord& record_;
  run::SharedSettings settings_;
  std::vector<std::unique_ptr<StationPort>> ports_;
  run::RunIds runIds_;   // the station's start and a tag of its own, in every run id
  double startedAt_ = 0;  // record seconds at the start
  int unitsStarted_ = 0;
  int passed_ = 0;
  int failed_ = 0;
  int loading_ = 0;
  bool running_ = false;
  // Set by stop() alone, while runs may still be winding down; ended_ is set by finish() when the
  // station is over.
  bool stopped_ = false;
  bool ended_ = false;
};

namespace {

// Destroys an object once the event loop is back: never under the call that is using it (a
// port's waker, a process's finished signal).
template <class T>
void release_later(std::unique_ptr<T> object) {
  if (!object) return;
  // A shared pointer keeps the lambda copyable, which a captured unique_ptr would not. The object
  // dies with the last copy of the lambda, after the zero timer has fired.
  std::shared_ptr<T> dying(object.release());
  QTimer::singleShot(0, QCoreApplication::instance(), [dying] {});
}

void close_quietly(ComPort& port) {
  // The waker goes first, so that closing the port cannot call back into onProbeActivity(). An
  // error on closing is dropped, because the port is given up either way.
  port.setWaker({});
  try {
    port.setOpen(false);
  } catch (const PortError&) {
  }
}

}  // namespace

run::Voice StationEngine::voice() {
  auto said = [this](StationSaid::Kind kind) {
    return [this, kind](const std::string& text) { publish(StationSaid{kind, text}); };
  };
  return {said(StationSaid::Kind::Line), said(StationSaid::Kind::Error),
          said(StationSaid::Kind::Usage)};
}

std::optional<int> StationEngine::start() {
  if (running_ || ended_) return std::nullopt;
  const run::Voice say = voice();
  if (const auto status =
          settings_.read(config_.settingsFile, config_.job.verbose, say)) {
    return *status;
  }
  settings_.fill(config_.job);
  // The record's start line names the station's ports, whoever set the station up.
  run::RunStart runStart;
  runStart.script = config_.job.script;
  for (const auto& target : config_.ports) runStart.ports.push_back(target.given);
  runStart.record = config_.record;
  runStart.quiet = config_.job.quiet;
  runStart.strict = config_.job.strict;
  if (const auto status = run::preflight_units(runStart, settings_, config_.ports, record_, say)) {
    return *status;
  }
  startedAt_ = record_.seconds();
  running_ = true;
  for (std::size_t i = 0; i < config_.ports.size(); ++i) {
    auto port = std::make_unique<StationPort>();
    StationPort& p = *port;
    p.index = static_cast<int>(i);
    p.target = config_.ports[i];
    p.loop.state = PortState::DeviceMissing;
    p.timer.setSingleShot(true);
    p.probeDeadline.setSingleShot(true);
    QObject::connect(&p.timer, &QTimer::timeout, [this, &p] {
      if (p.loop.state == PortState::DeviceMissing) {
        checkDevice(p);
      } else {
        startProbe(p);
      }
    });
    QObject::connect(&p.probeDeadline, &QTimer::timeout, [this, &p] {
      // A unit that gave its prompt but no answer to the identity's command is there, without
      // an identity.
      if (p.idReader) return endProbe(p, Observation::UnitAnswered);
      endProbe(p, deviceExists(p) ? Observation::UnitSilent : Observation::DeviceAbsent);
    });
    ports_.push_back(std::move(port));
  }
  for (auto& port : ports_) publishState(*port);
  publishCounts();
  // Each port begins by looking for its device, from the event loop.
  for (auto& port : ports_) port->timer.start(0);
  return std::nullopt;
}

void StationEngine::publishState(StationPort& p) {
  PortStateChanged e;
  e.port = p.index;
  e.name = p.target.given;
  e.device = shown_device(p.target);
  e.state = p.loop.state;
  if (p.loop.state == PortState::RemoveUnit) e.reason = p.reason;
  if (p.loop.state == PortState::WaitingForUnit && p.busy) e.reason = kBusyReason;
  if (p.loop.state == PortState::Stopped) e.reason = stopped_ ? "stopped" : "count reached";
  if (p.loop.state != PortState::Loading) e.verdict = p.reason;
  publish(e);
}

bool StationEngine::deviceExists(const StationPort& p) const {
  return p.target.address.onNetwork() || device_file_exists(local_device(p.target));
}

void StationEngine::observe(StationPort& p, Observation seen) {
  const Step step = next_step(p.loop, seen, mayStart(), config_.silentProbesGone);
  const bool changed = step.next.state != p.loop.state;
  p.loop = step.next;
  // The port is held from a unit's arrival until it is gone: a port waiting for a unit, with
  // no device or stopped lets it go, so that another loader may use it meanwhile.
  if (p.loop.state == PortState::DeviceMissing || p.loop.state == PortState::Stopped ||
      (changed && p.loop.state == PortState::WaitingForUnit)) {
    p.hold.release();
  }
  if (changed) publishState(p);
  switch (step.action) {
    case Action::CheckDevice:
      p.timer.start(station_pause(config_.probeInterval));
      break;
    case Action::Probe:
      // A device that has just appeared may carry a unit already, and a unit that is gone may
      // have been replaced at once: the port is probed at once.
      p.timer.start(seen == Observation::DevicePresent || seen == Observation::UnitGone
                        ? std::chrono::milliseconds(0)
                        : station_pause(config_.probeInterval));
      break;
    case Action::StartRun:
      startRun(p);
      break;
    case Action::Idle:
    case Action::None:
      break;
  }
}

void StationEngine::checkDevice(StationPort& p) {
  observe(p, deviceExists(p) ? Observation::DevicePresent : Observation::DeviceAbsent);
}

void StationEngine::startProbe(StationPort& p) {
  if (!deviceExists(p)) return observe(p, Observation::DeviceAbsent);
  if (!p.target.address.onNetwork()) {
    // A device that hung up since it was taken is not the one the last unit was on, however
    // short the unplug was and whatever is under its name now.
    if (p.hold.hungUp()) return observe(p, Observation::UnitGone);
    const PortHold::Taken taken = p.hold.take(local_device(p.target));
    // Said once when another loader takes the port, and once when it lets it go.
    if ((taken == PortHold::Taken::Busy) != p.busy) {
      p.busy = !p.busy;
      publishState(p);
    }
    switch (taken) {
      case PortHold::Taken::Busy:
        return observe(p, Observation::PortBusy);
      case PortHold::Taken::Missing:
        return observe(p, Observation::DeviceAbsent);
      case PortHold::Taken::Held:
      case PortHold::Taken::Failed:  // the probe's own open says why
      case PortHold::Taken::Unsupported:
        break;
    }
    p.hold.clearExclusive();
  }
  p.probe = run::make_port(p.target, comMap_);
  AnyComPort& port = *p.probe;
  port.setLockHeldBy(p.hold.descriptor());
  const auto& job = config_.job;
  port.setBaud(job.baud ? *job.baud : settings_.baud().value_or(kDefaultBaud));
  if (settings_.dataBits()) port.setDataBits(*settings_.dataBits());
  if (settings_.parity()) port.setParity(*settings_.parity());
  if (settings_.stopBits()) port.setStopBits(*settings_.stopBits());
  try {
    // A network port connects here (a bounded wait); a local device opens at once.
    port.setOpen(true);
  } catch (const PortError& e) {
    release_later(std::move(p.probe));
    if (p.loop.state == PortState::Stopped) return;
    return observe(p, e.kind() == PortError::Kind::Missing ? Observation::DeviceAbsent
                                                           : Observation::UnitSilent);
  }
  if (p.loop.state == PortState::Stopped) {
    // The station ended while the port was connecting.
    close_quietly(port);
    release_later(std::move(p.probe));
    return;
  }
  p.primary = std::make_unique<PromptMatcher>(settings_.primaryPrompt());
  p.secondary = std::make_unique<PromptMatcher>(settings_.secondaryPrompt());
  p.idReader.reset();
  p.probedIdentity.reset();
  try {
    port.setWaker([this, &p] { onProbeActivity(p); });
    port.flushInBuffer();
    port.putString(kProbeText);
  } catch (const PortError&) {
    return endProbe(p, deviceExists(p) ? Observation::UnitSilent : Observation::DeviceAbsent);
  }
  p.probeDeadline.start(unit_answer_wait(kProbeWait));
}

void StationEngine::onProbeActivity(StationPort& p) {
  if (!p.probe || !p.probeDeadline.isActive()) return;
  AnyComPort& port = *p.probe;
  while (const auto c = port.getChar()) {
    const char byte = static_cast<char>(*c);
    if (p.idReader) {
      if (!p.idReader->feed(byte)) continue;
      p.probedIdentity = p.idReader->identity();
      return unitAnswered(p);
    }
    // Both matchers see every byte: either prompt means a unit is there.
    const bool first = p.primary->feed(byte);
    const bool second = p.secondary->feed(byte);
    if (!first && !second) continue;
    if (!identityWanted()) return unitAnswered(p);
    return askIdentity(p, first ? settings_.primaryPrompt() : settings_.secondaryPrompt());
  }
  if (!port.lostReason().empty()) {
    endProbe(p, deviceExists(p) ? Observation::UnitSilent : Observation::DeviceAbsent);
  }
}

// Heard from the port's own call that read the answer: the probe ends once the event loop is
// back, never under that call (the unit's run takes the open port over to its own thread).
void StationEngine::unitAnswered(StationPort& p) {
  p.probeDeadline.stop();
  p.probe->setWaker(nullptr);
  QTimer::singleShot(0, &p.probeDeadline, [this, &p] { endProbe(p, Observation::UnitAnswered); });
}

// The unit answered the probe: its identity is asked at its prompt, and read (bytes as they
// come) until the prompt is back or the prompt timeout has passed.
void StationEngine::askIdentity(StationPort& p, const std::string& prompt) {
  p.idReader = std::make_unique<run::IdentityReader>(
      QRegularExpression(QString::fromStdString(config_.job.identity->pattern)), prompt);
  p.probeDeadline.stop();
  try {
    p.probe->flushInBuffer();
    p.probe->putString(replace_escapes(config_.job.identity->command));
  } catch (const PortError&) {
    p.idReader.reset();
    return endProbe(p, deviceExists(p) ? Observation::UnitSilent : Observation::DeviceAbsent);
  }
  p.probeDeadline.start(
      unit_answer_wait(std::chrono::milliseconds(kRestingPromptTimeoutTicks * kTickMs)));
}

void StationEngine::endProbe(StationPort& p, Observation seen) {
  if (!p.probe) return;
  p.probeDeadline.stop();
  p.idReader.reset();
  // Where identities are asked, a unit other than the one loaded last is a new unit, whether
  // or not anything hung up in between (units swapped behind an adapter that stays).
  if (seen == Observation::UnitAnswered && identityWanted() &&
      p.loop.state == PortState::RemoveUnit && p.probedIdentity != p.loadedIdentity) {
    seen = Observation::OtherUnit;
  }
  // The port a unit answered on stays open for the moment it takes to decide: a run that starts
  // now takes it over (startRun), so the device is opened once per unit, not again by the run.
  p.probe->setWaker(nullptr);
  const bool answered = seen == Observation::UnitAnswered || seen == Observation::OtherUnit;
  if (!answered || p.loop.state == PortState::Stopped) closeProbe(p);
  if (p.loop.state == PortState::Stopped) return;
  // No unit arrived: the port is not held between probes.
  if (p.loop.state == PortState::WaitingForUnit && seen != Observation::UnitAnswered) {
    p.hold.release();
  }
  // The unit went away during the probe itself.
  if (p.loop.state == PortState::RemoveUnit && p.hold.hungUp()) seen = Observation::UnitGone;
  observe(p, seen);
  // No run took it (the unit was loaded already, or the shift is full).
  closeProbe(p);
}

void StationEngine::closeProbe(StationPort& p) {
  if (!p.probe) return;
  close_quietly(*p.probe);
  release_later(std::move(p.probe));
}

void StationEngine::writeUnitStart(StationPort& p) {
  record_.write(
      run::record_line::UnitStart{p.target.given, p.target.device,
                                  identityWanted() ? p.probedIdentity : std::nullopt,
                                  adapter_identity(p.target)},
      p.run);
}

// Under --strict a unit that gave no identity is not loaded: it fails with that reason, as the
// unit's own run does, and waits to be taken away.
void StationEngine::failWithoutIdentity(StationPort& p) {
  ++unitsStarted_;
  p.run = runIds_.next();
  p.loadedIdentity.reset();
  p.unitId.clear();
  writeUnitStart(p);
  const std::string reason = "the unit gave no identity";
  record_.write(run::record_line::Message{p.target.given, reason}, p.run);
  record_.write(
      run::record_line::End{p.target.given, run::Outcome::NoIdentity, run::kExitFailed, 0.0},
      p.run);
  UnitFinished f;
  f.port = p.index;
  f.run = p.run;
  f.outcome = run::Outcome::NoIdentity;
  f.reason = reason;
  f.exit = run::kExitFailed;
  ++failed_;
  ++p.failed;
  p.reason = "FAIL: " + reason;
  publish(f);
  publishCounts();
  observe(p, Observation::RunEnded);
  if (config_.count && passed_ + failed_ >= *config_.count && loading_ == 0) finish();
}

void StationEngine::startRun(StationPort& p) {
  if (identityWanted() && !p.probedIdentity && config_.job.strict) {
    return failWithoutIdentity(p);
  }
  ++unitsStarted_;
  ++loading_;
  p.run = runIds_.next();
  p.loadedIdentity = p.probedIdentity;
  p.unitId = p.probedIdentity.value_or(std::string());
  p.device = p.target.device;
  p.lastMessage.clear();
  p.file.clear();
  p.sum.clear();
  p.sentSum.clear();
  p.sha256.clear();
  p.outcome = run::Outcome::Interrupted;
  p.lostReason.clear();
  p.reachedUnit = false;
  p.reason.clear();
  p.exit = -1;
  p.ended = false;
  p.startedAt = record_.seconds();
  writeUnitStart(p);
  p.unit = std::make_unique<run::UnitThread>(
      [this, &p](const run::UnitEvent& e) { onUnitEvent(p, e); });
  // The unit's run gets the hold: the port stays locked for it from the probe that found the
  // unit to the end of its load, never free for another loader in between. This station wrote
  // the unit's unit_start and asked its identity: its run writes none and asks nothing.
  run::UnitRole role;
  role.runId = p.run;
  role.unitStarted = true;
  role.heldLock = p.hold.descriptor();
  // The port the probe heard the unit on, still open, goes to the run; a probe's port that was
  // closed in the meantime (it failed) is not handed over, and the run opens its own.
  if (p.probe && p.probe->isOpen()) {
    role.openPort = std::move(p.probe);
  } else {
    closeProbe(p);
    p.hold.clearExclusive();  // the probe's open may have left it set: the unit's open comes next
  }
  p.unit->start(config_.job, p.target, comMap_, record_, std::move(role));
  publishCounts();
}

void StationEngine::onUnitEvent(StationPort& p, const run::UnitEvent& e) {
  namespace ue = run::unit_event;
  std::visit(Overloaded{
                 [&](const ue::Said& said) {
                   // One line each, as a log shows them.
                   for (std::size_t at = 0; at <= said.text.size();) {
                     const std::size_t end = std::min(said.text.find('\n', at), said.text.size());
                     publish(UnitSaid{p.index, said.text.substr(at, end - at)});
                     at = end + 1;
                   }
                 },
                 [&](const ue::Progress& progress) {
                   const run::TransferFigures& f = progress.figures;
                   const int percent = f.total > 0 ? static_cast<int>(std::min<std::int64_t>(
                                                         100, f.sent * 100 / f.total))
                                                   : 100;
                   publish(UnitProgress{p.index, percent, f});
                 },
                 [&](const ue::PortReached& reached) {
                   p.device = reached.device;
                   p.reachedUnit = true;
                 },
                 [&](const ue::PortLost& lost) { p.lostReason = lost.reason; },
                 [&](const ue::Message& message) { p.lastMessage = message.text; },
                 [&](const ue::Upload& upload) {
                   p.file = upload.file;
                   p.sum = upload.sum;
                   p.sentSum = upload.sentSum;
                   p.sha256 = upload.sha256;
                 },
                 [&](const ue::Finished& finished) {
                   p.outcome = finished.outcome;
                   p.exit = finished.exit;
                   p.ended = true;
                   onRunFinished(p);
                 },
                 // What the unit itself sends is not kept by the station.
                 [](const auto&) {},
             },
             e);
}

// Why a unit failed, as the operator reads it on its tile and line.
static std::string failure_reason(const StationPort& p) {
  if (!p.lostReason.empty()) {
    return p.target.address.onNetwork() ? "the connection to the unit was lost during the load (" +
                                  p.lostReason + ")"
                            : "the unit was pulled out during the load";
  }
  if (p.outcome == run::Outcome::Interrupted || p.lastMessage.empty()) {
    return run::outcome_word(p.outcome);
  }
  return p.lastMessage;
}

void StationEngine::onRunFinished(StationPort& p) {
  --loading_;
  release_later(std::move(p.unit));
  if (!p.reachedUnit && !stopped_) {
    // The load never reached the unit (its run could not take the port the probe had just
    // found the unit on): the station's fault, not the unit's. It is no
    // unit's verdict and uses none of the count; the unit is looked for again. (A load that
    // a stop interrupted is recorded and counted as interrupted, wherever it was.)
    --unitsStarted_;
    publish(LoadNotStarted{p.index, failure_reason(p)});
    publishCounts();
    observe(p, Observation::RunNotStarted);
    return;
  }
  UnitFinished f;
  f.port = p.index;
  f.run = p.run;
  f.unitId = p.unitId;
  f.passed = p.exit == run::kExitCompleted && p.outcome == run::Outcome::Completed;
  f.outcome = p.outcome;
  if (!f.passed) f.reason = failure_reason(p);
  f.seconds = record_.seconds() - p.startedAt;
  f.file = p.file;
  f.sum = p.sum;
  f.sentSum = p.sentSum;
  f.sha256 = p.sha256;
  f.exit = p.exit;
  if (f.passed) {
    ++passed_;
    ++p.passed;
    p.reason = "PASS";
  } else {
    ++failed_;
    ++p.failed;
    p.reason = "FAIL: " + f.reason;
  }
  publish(f);
  publishCounts();
  observe(p, stopped_ ? Observation::Stop : Observation::RunEnded);
  // A unit whose run lost its port, or whose held device hung up, is gone already.
  if (!stopped_ && p.loop.state == PortState::RemoveUnit &&
      (!p.lostReason.empty() || p.hold.hungUp())) {
    observe(p, Observation::UnitGone);
  }
  const bool countDone = config_.count && passed_ + failed_ >= *config_.count;
  if (stopped_ || countDone) {
    if (loading_ == 0) finish();
  }
}

void StationEngine::stop() {
  if (!running_ || stopped_) return;
  stopped_ = true;
  for (auto& port : ports_) {
    StationPort& p = *port;
    p.timer.stop();
    if (p.loop.state == PortState::Loading && p.unit) {
      // Turns Stopped once its run has ended (recorded interrupted).
      p.unit->stop();
      continue;
    }
    p.probeDeadline.stop();
    if (p.probe && p.probe->isOpen()) {
      close_quietly(*p.probe);
      release_later(std::move(p.probe));
    }
    observe(p, Observation::Stop);
  }
  if (loading_ == 0) finish();
}

void StationEngine::finish() {
  if (ended_) return;
  ended_ = true;
  running_ = false;
  for (auto& port : ports_) {
    StationPort& p = *port;
    p.timer.stop();
    p.probeDeadline.stop();
    if (p.probe && p.probe->isOpen()) {
      close_quietly(*p.probe);
      release_later(std::move(p.probe));
    }
    if (p.loop.state != PortState::Stopped) observe(p, Observation::Stop);
  }
  StationSummary s;
  s.passed = passed_;
  s.failed = failed_;
  s.seconds = record_.seconds() - startedAt_;
  s.stopped = stopped_;
  run::record_line::Station line;
  for (const auto& port : ports_) {
    PortSummary ps;
    ps.name = port->target.given;
    ps.passed = port->passed;
    ps.failed = port->failed;
    ps.unitsPerHour = s.seconds > 0 ? (ps.passed + ps.failed) * 3600.0 / s.seconds : 0;
    line.ports.push_back({ps.name, ps.passed, ps.failed, ps.unitsPerHour});
    s.ports.push_back(ps);
  }
  s.exit = result();
  line.passed = s.passed;
  line.failed = s.failed;
  line.seconds = s.seconds;
  line.endedBy = stopped_ ? run::record_line::EndedBy::Stop : run::record_line::EndedBy::Count;
  line.exit = s.exit;
  record_.write(std::move(line));
  s.exit = run::status_with_record(record_, s.exit, voice());
  publish(StationEnded{s});
}

std::vector<PortStatus> StationEngine::ports() const {
  std::vector<PortStatus> all;
  if (ports_.empty()) {
    for (const auto& target : config_.ports) {
      all.push_back({target.given, target.device, PortState::DeviceMissing, {}, {}, 0, 0});
    }
    return all;
  }
  for (const auto& p : ports_) {
    all.push_back({p->target.given, shown_device(p->target), p->loop.state,
                   p->loop.state == PortState::RemoveUnit ? p->reason : std::string(),
                   p->loop.state == PortState::Loading ? std::string() : p->reason, p->passed,
                   p->failed});
  }
  return all;
}

Counts StationEngine::counts() const { return {passed_, failed_, loading_, config_.count}; }

// --- Station ---------------------------------------------------------------------------------

Station::Station(StationConfig config, ComMap comMap, run::RunRecord& record)
    : engine_(std::make_unique<StationEngine>(std::move(config), std::move(comMap), record)) {}

// Defined here because the unique_ptr can only delete a StationEngine where that class is
// complete; the header merely declares it.
Station::~Station() = default;

void Station::addListener(StationListener* listener) { engine_->listeners.push_back(listener); }

void Station::removeListener(StationListener* listener) {
  auto& l = engine_->listeners;
  // Removes every entry of this listener, also when it was added twice; one that was never added
  // changes nothing.
  l.erase(std::remove(l.begin(), l.end(), listener), l.end());
}

std::optional<int> Station::start() { return engine_->start(); }
void Station::stop() { engine_->stop(); }
bool Station::running() const { return engine_->running(); }
std::vector<PortStatus> Station::ports() const { return engine_->ports(); }
Counts Station::counts() const { return engine_->counts(); }
int Station::result() const { return engine_->result(); }

}  // namespace romwell::station
