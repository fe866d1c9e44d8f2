#include "testing/sim_port.h"

#include <algorithm>
#include <limits>

namespace romwell::sim {

// --- SimUnit -----------------------------------------------------------------------------------

std::vector<std::int64_t> SimUnit::carriageReturnTimes() const {
  std::vector<std::int64_t> times;
  for (const auto& chunk : chunks_) {
    for (char c : chunk.bytes) {
      // Two returns in one chunk give the same time twice, so the result counts returns as well.
      if (c == '\r') times.push_back(chunk.at);
    }
  }
  return times;
}

void SimUnit::sendToHost(std::string bytes, std::int64_t delay_ms) {
  // Even a delay of 0 waits for the next advance of the clock, so an answer never arrives inside
  // the call that caused it. The event keeps a bare pointer to the unit, which must still exist
  // when it runs.
  clock_.scheduleIn(delay_ms, [this, bytes = std::move(bytes)] {
    // The port is looked up on arrival, not on sending: bytes for a port closed by then are
    // dropped.
    if (port_ != nullptr && !unplugged_) port_->receiveFromUnit(bytes);
  });
}

void SimUnit::setCts(bool asserted) {
  cts_ = asserted;
  if (port_ != nullptr) {
    port_->notify(ComPort::Activity::LinesChanged);
    port_->pumpOutput();
    port_->wake();
  }
}

void SimUnit::setCtsAt(std::int64_t at_ms, bool asserted) {
  clock_.schedule(at_ms, [this, asserted] { setCts(asserted); });
}

void SimUnit::unplug() {
  unplugged_ = true;
  if (port_ != nullptr) port_->markLost("the device has gone away");
}

void SimUnit::unplugAt(std::int64_t at_ms) {
  clock_.schedule(at_ms, [this] { unplug(); });
}

void SimUnit::deliver(std::string_view bytes) {
  received_.append(bytes);
  // Bytes arriving in the same millisecond share a chunk: "AB" and "\r" at 500 become one chunk
  // "AB\r".
  if (!chunks_.empty() && chunks_.back().at == clock_.now()) {
    chunks_.back().bytes.append(bytes);
  } else {
    chunks_.push_back({clock_.now(), std::string(bytes)});
  }
  if (onReceive) onReceive(bytes);
}

// What the session answers goes to the host on the clock, after the unit's answer delay; the
// images it takes are kept for the test.
class SimUnit::LoaderEvents : public unit::UnitEvents {
 public:
  LoaderEvents(SimUnit& unit, std::int64_t answer_delay_ms)
      : unit_(unit), answerDelayMs_(answer_delay_ms) {}

  void reply(std::string_view bytes) override {
    // The view is copied because the bytes are delivered later, from the clock.
    unit_.sendToHost(std::string(bytes), answerDelayMs_);
  }
  void image_started(const unit::LoadCommand& command) override {
    unit_.images_.push_back({command.line, {}});
  }
  void image_data(const unsigned char* data, std::size_t n) override {
    // Relies on image_started having added an entry first.
    unit_.images_.back().data.append(reinterpret_cast<const char*>(data), n);
  }
  void image_finished(const unit::LoadCommand&, std::uint16_t) override {}
  void rejected_line(std::string_view, std::string_view) override {}

 private:
  SimUnit& unit_;
  std::int64_t answerDelayMs_;
};

SimUnit::SimUnit(VirtualClock& clock) : clock_(clock) {}
// Defined here because the unique_ptr needs the complete LoaderEvents to destroy it.
SimUnit::~SimUnit() = default;

void SimUnit::behaveAsLoader(LoaderOptions options) {
  unit::UnitBehaviour behaviour;
  behaviour.primary_prompt = std::move(options.primary);
  behaviour.secondary_prompt = std::move(options.secondary);
  behaviour.loader_command = std::move(options.loaderCommand);
  behaviour.silent = options.silent;
  behaviour.loader_mode_allowed = options.entersLoaderMode;
  behaviour.starts_in_loader_mode = options.startsInLoaderMode;
  // Without the lower bound of 1, a negative count would turn into a huge unsigned one.
  behaviour.answer_after =
      static_cast<std::uint64_t>(std::max(options.answerFromCarriageReturn, 1));
  // The tool's tests assert the exact bytes of its input: the simulated unit never echoes.
  behaviour.echo = false;
  events_ = std::make_unique<LoaderEvents>(*this, options.answerDelayMs);
  session_ = std::make_unique<unit::UnitSession>(std::move(behaviour), *events_);
  // Replaces any onReceive set before, so a test that wants its own hook as well must wrap this
  // one afterwards.
  onReceive = [this](std::string_view bytes) {
    session_->feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                   std::numeric_limits<std::uint64_t>::max());
  };
}

// --- SimPort -----------------------------------------------------------------------------------

SimPort::~SimPort() {
  for (auto& [number, unit] : units_) {
    // A unit that is open on another port keeps its link.
    if (unit->port_ == this) unit->port_ = nullptr;
  }
}

void SimPort::attach(int com_number, SimUnit& unit) {
  units_[com_number] = &unit;
}

SimUnit* SimPort::unitOn(int com_number) const {
  const auto it = units_.find(com_number);
  return it == units_.end() ? nullptr : it->second;
}

SimUnit& SimPort::connected() const {
  usable();
  SimUnit* unit = unitOn(comNumber());
  if (unit == nullptr) throw PortError("the device has gone away", PortError::Kind::Lost);
  return *unit;
}

void SimPort::closeDevice() {
  if (!open_) return;
  if (SimUnit* unit = unitOn(comNumber())) unit->port_ = nullptr;
  open_ = false;
  outQueue_.clear();
  input_.clear();
}

void SimPort::openDevice() {
  SimUnit* unit = unitOn(comNumber());
  if (unit == nullptr || !unit->present || unit->unplugged_) {
    throw PortError("COM" + std::to_string(comNumber()) + " does not exist");
  }
  if (unit->busy) throw PortError("COM" + std::to_string(comNumber()) + ": access denied");
  open_ = true;
  ++opens_;
  unit->port_ = this;
}

bool SimPort::isPortAvailable(int n) const {
  if (n == 0) return false;
  const SimUnit* unit = unitOn(n);
  return unit != nullptr && unit->present && !unit->unplugged_;
}

void SimPort::closeBecauseUnplugged() {
  if (lost().empty()) markLost("the device has gone away");
  closeDevice();
}

void SimPort::putBlock(const char* data, int length) {
  blockLengths_.push_back(length);
  PortCore::putBlock(data, length);
}

void SimPort::send(const char* data, std::int64_t length) {
  const std::string_view bytes(data, static_cast<std::size_t>(length));
  SimUnit& unit = connected();
  if (unit.failAfterBytes && queuedTotal_ + bytes.size() > *unit.failAfterBytes) {
    const std::size_t allowed = *unit.failAfterBytes - std::min(*unit.failAfterBytes, queuedTotal_);
    outQueue_.append(bytes.substr(0, allowed));
    queuedTotal_ += allowed;
    pumpOutput();
    unit.unplug();
    throw PortError("the device has gone away", PortError::Kind::Lost);
  }
  outQueue_.append(bytes);
  queuedTotal_ += bytes.size();
  notify(Activity::Sent);
  pumpOutput();
}

void SimPort::pumpOutput() {
  if (!open_ || outQueue_.empty()) return;
  SimUnit* unit = unitOn(comNumber());
  if (unit == nullptr || unit->unplugged_ || unit->neverDrains || !unit->cts_) return;
  if (unit->lineBytesPerSecond <= 0) {
    const std::string bytes = std::move(outQueue_);
    outQueue_.clear();
    unit->deliver(bytes);
    wake();
    return;
  }
  if (pumpScheduled_) return;
  // With a line rate the queue leaves in small runs, each taking its time on the line.
  const std::size_t run = std::min<std::size_t>(outQueue_.size(), 64);
  const auto rate = static_cast<std::int64_t>(unit->lineBytesPerSecond);
  const std::int64_t duration = (static_cast<std::int64_t>(run) * 1000 + rate - 1) / rate;
  pumpScheduled_ = true;
  clock_.scheduleIn(duration, [this, run] {
    pumpScheduled_ = false;
    if (!open_) return;
    SimUnit* current = unitOn(comNumber());
    if (current == nullptr || current->unplugged_ || current->neverDrains || !current->cts_) {
      return;
    }
    const std::string bytes = outQueue_.substr(0, std::min(run, outQueue_.size()));
    outQueue_.erase(0, bytes.size());
    current->deliver(bytes);
    wake();
    pumpOutput();
  });
}

void SimPort::flushOutBuffer() {
  // Called for its PortError alone.
  connected();
  outQueue_.clear();
}

void SimPort::flushInBuffer() {
  connected();
  input_.clear();
}

bool SimPort::charReady() const {
  return open_ && !input_.empty();
}

std::optional<std::uint8_t> SimPort::getChar() {
  if (!open_ || input_.empty()) return std::nullopt;
  const std::uint8_t c = input_.front();
  input_.pop_front();
  return c;
}

bool SimPort::cts() const {
  if (!open_) return false;
  const SimUnit* unit = unitOn(comNumber());
  return unit != nullptr && !unit->unplugged_ && unit->cts_;
}

bool SimPort::dcd() const {
  if (!open_) return false;
  const SimUnit* unit = unitOn(comNumber());
  return unit != nullptr && unit->dcd;
}

void SimPort::receiveFromUnit(std::string_view bytes) {
  if (!listenersHeld() && dataListener()) {
    terminal_.append(bytes);
    dataListener()(bytes);
  } else {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  }
  notify(Activity::Received);
  wake();
}

}  // namespace romwell::sim
