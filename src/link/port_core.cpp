#include "link/port_core.h"

#include <algorithm>

namespace romwell {

namespace {

// What the output count reports at most, as the serial component's counter does.
constexpr std::int64_t kMaxReportedOutput = 65535;
// The drain watch looks again when the pending bytes are due to have left, but not sooner than
// this (a byte or two still in a UART's FIFO) nor later than this (a rate changed meanwhile, a
// line held back by CTS).
constexpr std::chrono::microseconds kSoonestLook{1000};
constexpr std::chrono::microseconds kLatestLook{500'000};

}  // namespace

PortCore::PortCore(ComMap map, std::chrono::milliseconds lineWatchInterval)
    : map_(std::move(map)), lineWatch_(lineWatchInterval) {}

void PortCore::setOpen(bool open) {
  const std::string wasLost = open ? lost_ : std::string();
  const std::string wasLostLabel = open ? lostLabel_ : std::string();
  const std::string wasLostWhy = open ? lostWhy_ : std::string();
  if (!open || !lost_.empty()) {
    closeDevice();
    lost_.clear();
    lostLabel_.clear();
    lostWhy_.clear();
    stopLookTimer();
    lastPending_ = 0;
    if (!open) return;
  }
  if (deviceOpen()) return;
  if (number_ <= 0) throw PortError("no COM port number is set", PortError::Kind::NotOpen);
  line_.honoursCts = !address().ignoreCts;
  try {
    openDevice();
  } catch (const PortError&) {
    lost_ = wasLost;
    lostLabel_ = wasLostLabel;
    lostWhy_ = wasLostWhy;
    throw;
  }
}

void PortCore::setComNumber(int n) {
  if (n == number_) return;
  const bool was_open = isOpen();
  setOpen(false);
  number_ = n;
  if (was_open) setOpen(true);
}

void PortCore::setBaud(int baud) {
  line_.baud = baud;
  if (isOpen()) applyLineSetting(LineSetting::Baud);
}

void PortCore::setDataBits(int bits) {
  line_.dataBits = bits;
  if (isOpen()) applyLineSetting(LineSetting::DataBits);
}

void PortCore::setParity(Parity parity) {
  line_.parity = parity;
  if (isOpen()) applyLineSetting(LineSetting::Parity);
}

void PortCore::setStopBits(int bits) {
  line_.stopBits = bits;
  if (isOpen()) applyLineSetting(LineSetting::StopBits);
}

void PortCore::setLineSettings(const LineSettings& line) {
  // CTS use follows the address the port opens: it stays as it is until the next open.
  if (line.baud != line_.baud) setBaud(line.baud);
  if (line.dataBits != line_.dataBits) setDataBits(line.dataBits);
  if (line.parity != line_.parity) setParity(line.parity);
  if (line.stopBits != line_.stopBits) setStopBits(line.stopBits);
}

int PortCore::outBuffUsed() const {
  if (!isOpen()) return 0;
  return static_cast<int>(std::min(pendingOutput(), kMaxReportedOutput));
}

int PortCore::outBuffFree() const {
  return std::max(0, kOutputBufferSize - outBuffUsed());
}

void PortCore::putString(std::string_view text) {
  handOver(text.data(), static_cast<int>(text.size()));
}

void PortCore::putBlock(const char* data, int length) {
  handOver(data, length);
}

void PortCore::handOver(const char* data, int length) {
  usable();
  if (length > 0) send(data, length);
}

void PortCore::holdListeners(bool hold) {
  holds_ = std::max(0, holds_ + (hold ? 1 : -1));
}

void PortCore::setWaker(Waker waker) {
  waker_ = std::move(waker);
  updatePolling();
}

std::string PortCore::portLabel() const {
  return "COM" + std::to_string(number_) + " (" + labelDevice() + ")";
}

void PortCore::usable() const {
  if (!lost_.empty()) throw lostError();
  if (!deviceOpen()) throw PortError(portLabel() + " is not open", PortError::Kind::NotOpen);
}

void PortCore::markLost(const std::string& why) {
  if (lost_.empty()) {
    lostLabel_ = portLabel();
    lostWhy_ = why;
    lost_ = lostLabel_ + ": " + why;
  }
  stopLookTimer();
  stopWatching();
  wake();
}

void PortCore::notify(Activity activity) const {
  if (activityListener_ && holds_ == 0) activityListener_(activity);
}

void PortCore::updatePolling() {
  if (!isOpen()) {
    stopLookTimer();
    return;
  }
  lastPending_ = outBuffUsed();
  scheduleLook(lastPending_);
}

void PortCore::scheduleLook(int pending) {
  using namespace std::chrono;
  if (pending > 0) {
    const microseconds due{nextLookUs()};
    const auto wait = std::clamp(due, kSoonestLook, kLatestLook);
    startLookTimer(std::max(milliseconds{1}, ceil<milliseconds>(wait)));
  } else if (waker_ && watchLines()) {
    // Lines matter only to someone waiting; pending output is looked after regardless (a port
    // kind may hold bytes back that must still go out).
    startLookTimer(lineWatch_);
  } else {
    stopLookTimer();
  }
}

void PortCore::look() {
  if (!isOpen()) {
    stopLookTimer();
    return;
  }
  beforePoll();
  const int pending = outBuffUsed();
  bool changed = (pending == 0) != (lastPending_ == 0);
  if (pollLines()) changed = true;
  lastPending_ = pending;
  if (changed) wake();
  if (isOpen()) scheduleLook(pending);
}

void PortCore::wake() {
  onWake();
  if (waker_) waker_();
}

}  // namespace romwell
