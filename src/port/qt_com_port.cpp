#include "port/qt_com_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/text_rules.h"
#include "link/com_names.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace romwell {

namespace {

// What a failed open means. Qt tells a missing device by its error code, but reports a lock
// held by another program and a refused access both as a permission error: only its text
// (Qt's own, read here and nowhere else) tells them apart.
PortError::Kind open_error_kind(QSerialPort::SerialPortError error, const QString& text) {
  if (error == QSerialPort::DeviceNotFoundError) return PortError::Kind::Missing;
  if (text.contains(QStringLiteral("locking the device")) || text.contains(QStringLiteral("in use")) ||
      text.contains(QStringLiteral("busy"))) {
    return PortError::Kind::Busy;
  }
  if (error == QSerialPort::PermissionError) return PortError::Kind::AccessDenied;
  return PortError::Kind::Other;
}

// How often CTS is looked at while it holds the output back and nothing is pending: the driver
// says nothing when a modem line changes. (Pending output is looked at when it is due to have
// left, at the line's rate.)
constexpr std::chrono::milliseconds kCtsWatchInterval{10};
// Tries in a row that find a full driver double the wait before the next, this many times at
// most (the port base caps the wait as well).
constexpr int kMostHeldBackoffs = 4;
constexpr int kReceiveBufferSize = 4096;
// Windows: how often an open port's driver is asked whether the device is still there. A pulled
// adapter fails every call on its handle, though no read or write may be under way to say so.
constexpr int kAliveCheckIntervalMs = 250;

QSerialPort::Parity to_qt(Parity parity) {
  switch (parity) {
    case Parity::Odd:
      return QSerialPort::OddParity;
    case Parity::Even:
      return QSerialPort::EvenParity;
    case Parity::Mark:
      return QSerialPort::MarkParity;
    case Parity::Space:
      return QSerialPort::SpaceParity;
    case Parity::None:
      break;
  }
  return QSerialPort::NoParity;
}

}  // namespace

QtComPort::QtComPort(ComMap map, QObject* parent)
    : PortBase(std::move(map), kCtsWatchInterval, parent) {
  connect(&serial_, &QSerialPort::readyRead, this, &QtComPort::onReadyRead);
  connect(&serial_, &QSerialPort::bytesWritten, this, [this] {
    updatePolling();
    wake();
  });
  connect(&serial_, &QSerialPort::errorOccurred, this, &QtComPort::onError);
  aliveCheck_.setInterval(kAliveCheckIntervalMs);
  connect(&aliveCheck_, &QTimer::timeout, this, &QtComPort::checkAlive);
}

QtComPort::~QtComPort() {
  disconnect(&serial_, nullptr, this, nullptr);
  serial_.close();
}

QString QtComPort::deviceName() const {
  const std::string device = address().device;
#ifndef _WIN32
  // The serial port library takes a name as UTF-8 text: a path with other bytes (a link named
  // on another system) is handed over as the device it leads to, the same device.
  if (!is_utf8(device)) {
    std::error_code ec;
    const std::string resolved = std::filesystem::canonical(device, ec).string();
    if (!ec && is_utf8(resolved)) return QString::fromStdString(resolved);
  }
#endif
  return QString::fromStdString(device);
}

std::string QtComPort::labelDevice() const {
  return address().device;
}

void QtComPort::closeDevice() {
  held_.clear();
#ifndef _WIN32
  // Off before the device closes; deleted later, since a close may come from its own signal.
  if (roomWatch_) {
    roomWatch_->setEnabled(false);
    roomWatch_.release()->deleteLater();
  }
#endif
  serial_.close();
  aliveCheck_.stop();
}

void QtComPort::openDevice() {
  serial_.setPortName(deviceName());
  serial_.setReadBufferSize(kReceiveBufferSize);
  if (!serial_.open(QIODevice::ReadWrite)) {
    const PortError::Kind kind = open_error_kind(serial_.error(), serial_.errorString());
    const std::string reason = serial_.errorString().toStdString();
    serial_.clearError();
    throw PortError(reason, kind, portLabel());
  }
#ifndef _WIN32
  // One unit, one loader: the lock is on the device itself, so a second Romwell that reaches it
  // by another name (a /dev/serial/by-id link, a second symlink) is refused, root included,
  // before it sends a byte. The lock ends with the open.
  const int fd = static_cast<int>(serial_.handle());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && !lockedHere(fd)) {
    serial_.close();
    throw PortError("the device is in use by another Romwell", PortError::Kind::Busy, portLabel());
  }
#endif
  for (const auto setting :
       {LineSetting::Baud, LineSetting::DataBits, LineSetting::Parity, LineSetting::StopBits}) {
    applyLineSetting(setting);
  }
  serial_.setFlowControl(QSerialPort::HardwareControl);
  serial_.setDataTerminalReady(true);
  serial_.clearError();
#ifndef _WIN32
  int lines = 0;
  modemLines_ = ::ioctl(serial_.handle(), TIOCMGET, &lines) == 0;
#else
  aliveCheck_.start();
#endif
  held_.clear();
  heldMisses_ = 0;
#ifndef _WIN32
  roomWatch_ = std::make_unique<QSocketNotifier>(static_cast<qintptr>(serial_.handle()),
                                                 QSocketNotifier::Write);
  roomWatch_->setEnabled(false);
  connect(roomWatch_.get(), &QSocketNotifier::activated, this, &QtComPort::onRoom);
#endif
  lastCts_ = cts();
}

void QtComPort::applyLineSetting(LineSetting which) {
  switch (which) {
    case LineSetting::Baud:
      serial_.setBaudRate(baud());
      break;
    case LineSetting::DataBits:
      serial_.setDataBits(static_cast<QSerialPort::DataBits>(dataBits()));
      break;
    case LineSetting::Parity:
      serial_.setParity(to_qt(parity()));
      break;
    case LineSetting::StopBits:
      serial_.setStopBits(stopBits() == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
      break;
  }
}

int QtComPort::driverPending() const {
#ifndef _WIN32
  // A pseudo-terminal (no modem lines) reports nothing queued in its driver: spare the call,
  // which a transfer makes twice per block.
  if (!modemLines_) return 0;
  int queued = 0;
  if (serial_.isOpen() && ::ioctl(serial_.handle(), TIOCOUTQ, &queued) == 0) {
    return std::max(queued, 0);
  }
#else
  // What the driver still holds for the line: the output count of the comm status.
  DWORD errors = 0;
  COMSTAT status{};
  if (serial_.isOpen() && ::ClearCommError(serial_.handle(), &errors, &status)) {
    return static_cast<int>(std::min<DWORD>(status.cbOutQue, 65535));
  }
#endif
  return 0;
}

std::int64_t QtComPort::pendingOutput() const {
  return static_cast<std::int64_t>(held_.size()) + serial_.bytesToWrite() + driverPending();
}

void QtComPort::send(const char* data, std::int64_t length) {
#ifndef _WIN32
  // The bytes go straight to the driver: one system call per block and no event-loop
  // bookkeeping. What the driver cannot take now is held here and handed over when the drain
  // watch looks again, at the moment it is due to have room; QSerialPort's own queue would
  // wake the loop at every few bytes the reader takes.
  if (held_.empty()) {
    heldMisses_ = 0;
    const std::size_t taken = writeToDriver(data, static_cast<std::size_t>(length));
    data += taken;
    length -= static_cast<std::int64_t>(taken);
  }
  held_.append(data, static_cast<std::size_t>(length));
  watchRoom(!held_.empty());
#else
  if (serial_.write(data, length) != length) {
    markLost("write failed (" + serial_.errorString().toStdString() + ")");
    throw lostError();
  }
  // Hands the bytes to the driver now, so they go out during a sleep as well.
  serial_.flush();
#endif
  notify(Activity::Sent);
  updatePolling();
}

#ifndef _WIN32
void QtComPort::watchRoom(bool on) {
  if (roomWatch_ && roomWatch_->isEnabled() != on) roomWatch_->setEnabled(on);
}

void QtComPort::onRoom() {
  if (!isOpen()) return;
  beforePoll();
  updatePolling();
  if (held_.empty()) wake();
}

std::size_t QtComPort::writeToDriver(const char* data, std::size_t length) {
  std::size_t taken = 0;
  while (taken < length) {
    const auto written = ::write(static_cast<int>(serial_.handle()), data + taken, length - taken);
    if (written > 0) {
      taken += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // EIO from a hung-up pseudo-terminal or a removed adapter: the device is gone.
      markLost(std::string("write failed (") + std::strerror(errno) + ")");
      throw lostError();
    } else {
      break;  // the driver is full
    }
  }
  return taken;
}
#endif

void QtComPort::flushOutBuffer() {
  usable();
  // On a device without modem lines (a pseudo-terminal) the driver's flush would drop what
  // already sits in the peer's input, bytes that have gone out: only bytes still held here
  // are dropped there.
#ifndef _WIN32
  held_.clear();
  watchRoom(false);
  if (modemLines_ || serial_.bytesToWrite() > 0) serial_.clear(QSerialPort::Output);
#else
  // Purged only when something is still queued, here or in the driver: with nothing queued
  // there is nothing to drop, and a driver over a pseudo-terminal (Wine's) would drop what
  // sits in the peer's input.
  if (serial_.bytesToWrite() > 0 || driverPending() > 0) serial_.clear(QSerialPort::Output);
#endif
  updatePolling();
}

void QtComPort::flushInBuffer() {
  usable();
  serial_.clear(QSerialPort::Input);
  serial_.readAll();
}

bool QtComPort::charReady() const {
  return isOpen() && serial_.bytesAvailable() > 0;
}

std::optional<std::uint8_t> QtComPort::getChar() {
  if (!isOpen()) return std::nullopt;
  char c = 0;
  if (!serial_.getChar(&c)) return std::nullopt;
  return static_cast<std::uint8_t>(c);
}

bool QtComPort::cts() const {
  if (!isOpen()) return false;
  if (!lineSettings().honoursCts) return true;
#ifndef _WIN32
  if (!modemLines_) return true;
  int lines = 0;
  if (::ioctl(serial_.handle(), TIOCMGET, &lines) != 0) return true;  // no modem lines
  return (lines & TIOCM_CTS) != 0;
#else
  return const_cast<QSerialPort&>(serial_).pinoutSignals().testFlag(QSerialPort::ClearToSendSignal);
#endif
}

bool QtComPort::dcd() const {
  if (!isOpen()) return false;
#ifndef _WIN32
  if (!modemLines_) return false;
  int lines = 0;
  if (::ioctl(serial_.handle(), TIOCMGET, &lines) != 0) return false;
  return (lines & TIOCM_CD) != 0;
#else
  return const_cast<QSerialPort&>(serial_).pinoutSignals().testFlag(
      QSerialPort::DataCarrierDetectSignal);
#endif
}

void QtComPort::onReadyRead() {
  if (!listenersHeld()) {
    if (dataListener()) {
      const QByteArray data = serial_.readAll();
      dataListener()(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    }
    notify(Activity::Received);
  }
  wake();
}

void QtComPort::onError(QSerialPort::SerialPortError error) {
#ifndef _WIN32
  const bool readFailed = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
#else
  // A USB adapter pulled out shows on Windows as a resource error (ERROR_DEVICE_REMOVED,
  // ERROR_OPERATION_ABORTED, ERROR_BAD_COMMAND) or as denied access to the handle.
  const bool readFailed = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                          error == QSerialPort::WriteError || error == QSerialPort::PermissionError;
#endif
  if (!readFailed || !serial_.isOpen()) return;
  // QSerialPort also reports a full driver buffer (a unit holding CTS low, a peer that stops
  // reading) as a resource error; those bytes simply wait. Only a device that has hung up is
  // gone: it cannot come back under the same open, and every later operation reports it. (A
  // hung-up terminal reads as its end, which QSerialPort reports as a read error.)
  if (!deviceHungUp()) {
    serial_.clearError();
    updatePolling();
    return;
  }
#ifdef _WIN32
  markLost("the device has gone away (" + serial_.errorString().toStdString() + ")");
#else
  markLost("the device has gone away (hang-up)");
#endif
  // Let go of the dead device: it would wake the event loop without end, and holds the name
  // that the device comes back under.
  serial_.close();
}

void QtComPort::stopWatching() {
  aliveCheck_.stop();
#ifndef _WIN32
  watchRoom(false);
#endif
}

void QtComPort::checkAlive() {
#ifdef _WIN32
  if (!serial_.isOpen() || !lost().empty()) {
    aliveCheck_.stop();
    return;
  }
  DWORD errors = 0;
  COMSTAT status{};
  if (::ClearCommError(serial_.handle(), &errors, &status)) return;
  markLost("the device has gone away (" +
           qt_error_string(static_cast<int>(::GetLastError())).toStdString() + ")");
  serial_.close();
#endif
}

bool QtComPort::lockedHere(int fd) const {
#ifndef _WIN32
  if (lockHeldBy_ < 0) return false;
  struct stat opened {};
  struct stat held {};
  if (::fstat(fd, &opened) != 0 || ::fstat(lockHeldBy_, &held) != 0) return false;
  if (!S_ISCHR(opened.st_mode) || opened.st_rdev != held.st_rdev) return false;
  // Taking a lock again through the descriptor that has it succeeds; through any other it
  // fails while the first one holds it.
  return ::flock(lockHeldBy_, LOCK_EX | LOCK_NB) == 0;
#else
  (void)fd;
  return false;
#endif
}

bool QtComPort::deviceHungUp() const {
#ifndef _WIN32
  pollfd descriptor{static_cast<int>(serial_.handle()), POLLIN | POLLOUT, 0};
  if (::poll(&descriptor, 1, 0) < 0) return true;
  return (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
  // Windows reports no full buffer as an error (a write waits for the driver): every read,
  // write, resource or permission error on an open handle means the device is gone.
  return true;
#endif
}

void QtComPort::beforePoll() {
#ifndef _WIN32
  // Bytes the driver refused while its buffer was full go out now that it is due to have room.
  if (held_.empty()) return;
  try {
    const std::size_t taken = writeToDriver(held_.data(), held_.size());
    held_.erase(0, taken);
    heldMisses_ = taken > 0 ? 0 : std::min(heldMisses_ + 1, kMostHeldBackoffs);
    watchRoom(!held_.empty());
  } catch (const PortError&) {
    // The port is lost now (its waiters were woken): the next operation reports it.
  }
#else
  if (serial_.bytesToWrite() > 0) serial_.flush();
#endif
}

std::int64_t QtComPort::nextLookUs() const {
  const int driver = driverPending();
  // A driver that reports its queue is due to have room when that queue has gone out.
  if (driver > 0) return lineTimeUs(driver);
  // One that does not (a pseudo-terminal, which takes up to 64 KiB ahead of its reader and
  // frees room in steps of a few KiB): held bytes are tried again after their own line time,
  // twice as long after each try that found no room. With that much queued ahead nothing is
  // lost by waiting; a reader faster than the line empties the queue first and takes them at
  // the next try.
  if (!held_.empty()) return lineTimeUs(static_cast<std::int64_t>(held_.size())) << heldMisses_;
  return lineTimeUs(pendingOutput());
}

// CTS low holds output back: it is watched until it rises, since the driver says nothing.
bool QtComPort::watchLines() const {
  return modemLines_ && !cts();
}

bool QtComPort::pollLines() {
  const bool now_cts = cts();
  if (now_cts == lastCts_) return false;
  lastCts_ = now_cts;
  notify(Activity::LinesChanged);
  return true;
}

}  // namespace romwell
