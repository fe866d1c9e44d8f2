#include "port/port_base.h"

#include <algorithm>

namespace romwell {

namespace {

// What the output count reports at most, as the serial component's counter does.
constexpr qint64 kMaxReportedOutput = 65535;
// The drain watch looks again when the pending bytes are due to have left, but not sooner than
// this (a byte or two still in a UART's FIFO) nor later than this (a rate changed meanwhile, a
// line held back by CTS).
constexpr std::chrono::microseconds kSoonestLook{1000};
constexpr std::chrono::microseconds kLatestLook{500'000};

}  // namespace

PortBase::PortBase(ComMap map, std::chrono::milliseconds lineWatchInterval, QObject* parent)
    : QObject(parent), map_(std::move(map)), lineWatch_(lineWatchInterval) {
  poll_.setSingleShot(true);
  // The drain is due at a known moment: a coarse timer could fire up to 5 % of it late.
  poll_.setTimerType(Qt::PreciseTimer);
  connect(&poll_, &QTimer::timeout, this, &PortBase::onPoll);
}

void PortBase::setOpen(bool open) {
  const std::string wasLost = open ? lost_ : std::string();
  const std::string wasLostLabel = open ? lostLabel_ : std::string();
  const std::string wasLostWhy = open ? lostWhy_ : std::string();
  if (!open || !lost_.empty()) {
    closeDevice();
    lost_.clear();
    lostLabel_.clear();
    lostWhy_.clear();
    poll_.stop();
    lastPending_ = 0;
    if (!open) return;
  }
  if (deviceOpen()) return;
  if (number_ <= 0) throw PortError("no COM port number is set", PortError::Kind::NotOpen);
  try {
    openDevice();
  } catch (const PortError&) {
    lost_ = wasLost;
    lostLabel_ = wasLostLabel;
    lostWhy_ = wasLostWhy;
    throw;
  }
}

void PortBase::setComNumber(int n) {
  if (n == number_) return;
  const bool was_open = isOpen();
  setOpen(false);
  number_ = n;
  if (was_open) setOpen(true);
}

void PortBase::setBaud(int baud) {
  baud_ = baud;
  if (isOpen()) applyLineSetting(LineSetting::Baud);
}

void PortBase::setDataBits(int bits) {
  dataBits_ = bits;
  if (isOpen()) applyLineSetting(LineSetting::DataBits);
}

void PortBase::setParity(Parity parity) {
  parity_ = parity;
  if (isOpen()) applyLineSetting(LineSetting::Parity);
}

void PortBase::setStopBits(int bits) {
  stopBits_ = bits;
  if (isOpen()) applyLineSetting(LineSetting::StopBits);
}

int PortBase::outBuffUsed() const {
  if (!isOpen()) return 0;
  return static_cast<int>(std::min(pendingOutput(), kMaxReportedOutput));
}

int PortBase::outBuffFree() const {
  return std::max(0, kOutputBufferSize - outBuffUsed());
}

void PortBase::putString(std::string_view text) {
  putBlock(text.data(), static_cast<int>(text.size()));
}

void PortBase::putBlock(const char* data, int length) {
  usable();
  if (length > 0) send(data, length);
}

void PortBase::holdListeners(bool hold) {
  holds_ = std::max(0, holds_ + (hold ? 1 : -1));
}

void PortBase::setWaker(Waker waker) {
  waker_ = std::move(waker);
  updatePolling();
}

std::int64_t PortBase::lineTimeUs(std::int64_t bytes) const {
  if (baud_ <= 0 || bytes <= 0) return 0;
  return bytes * line_bits_per_byte(dataBits_, parity_, stopBits_) * 1'000'000 / baud_;
}

std::string PortBase::portLabel() const {
  return "COM" + std::to_string(number_) + " (" + labelDevice() + ")";
}

void PortBase::usable() const {
  if (!lost_.empty()) throw lostError();
  if (!deviceOpen()) throw PortError(portLabel() + " is not open", PortError::Kind::NotOpen);
}

void PortBase::markLost(const std::string& why) {
  if (lost_.empty()) {
    lostLabel_ = portLabel();
    lostWhy_ = why;
    lost_ = lostLabel_ + ": " + why;
  }
  poll_.stop();
  stopWatching();
  wake();
}

void PortBase::notify(Activity activity) const {
  if (activityListener_ && holds_ == 0) activityListener_(activity);
}

void PortBase::updatePolling() {
  if (!isOpen()) {
    poll_.stop();
    return;
  }
  lastPending_ = outBuffUsed();
  scheduleLook(lastPending_);
}

void PortBase::scheduleLook(int pending) {
  using namespace std::chrono;
  if (pending > 0) {
    const microseconds due{nextLookUs()};
    const auto wait = std::clamp(due, kSoonestLook, kLatestLook);
    poll_.start(std::max(milliseconds{1}, ceil<milliseconds>(wait)));
  } else if (waker_ && watchLines()) {
    // Lines matter only to someone waiting; pending output is looked after regardless (a port
    // kind may hold bytes back that must still go out).
    poll_.start(lineWatch_);
  } else {
    poll_.stop();
  }
}

void PortBase::onPoll() {
  if (!isOpen()) {
    poll_.stop();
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

void PortBase::wake() {
  onWake();
  if (waker_) waker_();
}

}  // namespace romwell
