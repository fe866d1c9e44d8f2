// QtComPort on POSIX systems: the device's own descriptor for the lock, the modem lines, the
// driver's queue and writes that never wait.
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <QScopedValueRollback>

#include "core/text_rules.h"
#include "link/com_names.h"
#include "port/qt_com_port.h"

namespace romwell {

namespace {

// Tries in a row that find a full driver double the wait before the next, this many times at
// most (the port base caps the wait as well).
constexpr int kMostHeldBackoffs = 4;

std::int64_t steady_now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

QString QtComPort::deviceName() const {
  const std::string device = address().device;
  // The serial port library takes a name as UTF-8 text: a path with other bytes (a link named
  // on another system) is handed over as the device it leads to, the same device.
  if (!is_utf8(device)) {
    std::error_code ec;
    const std::string resolved = std::filesystem::canonical(device, ec).string();
    if (!ec && is_utf8(resolved)) return QString::fromStdString(resolved);
  }
  return QString::fromStdString(device);
}

void QtComPort::claimDevice() {
  // One unit, one loader: the lock is on the device itself, so a second Romwell that reaches it
  // by another name (a /dev/serial/by-id link, a second symlink) is refused, root included,
  // before it sends a byte. The lock ends with the open.
  const int fd = static_cast<int>(serial_.handle());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && !lockedHere(fd)) {
    serial_.close();
    throw PortError("the device is in use by another Romwell", PortError::Kind::Busy, portLabel());
  }
}

void QtComPort::startDeviceWatch() {
  int lines = 0;
  modemLines_ = ::ioctl(serial_.handle(), TIOCMGET, &lines) == 0;
  roomWatch_ = std::make_unique<QSocketNotifier>(static_cast<qintptr>(serial_.handle()),
                                                 QSocketNotifier::Write, this);
  roomWatch_->setEnabled(false);
  connect(roomWatch_.get(), &QSocketNotifier::activated, this, &QtComPort::onRoom);
}

void QtComPort::closeDevice() {
  held_.clear();
  // Off before the device closes, and deleted now. Only a close from within its own signal
  // leaves it to the event loop: a deletion left there by every close is lost when the port's
  // thread ends or the program quits before that loop runs again (a unit's run ending as its
  // station stops), and the notifier with it.
  if (roomWatch_) {
    roomWatch_->setEnabled(false);
    if (inRoomSignal_) {
      roomWatch_.release()->deleteLater();
    } else {
      roomWatch_.reset();
    }
  }
  serial_.close();
}

int QtComPort::driverPending() const {
  // A pseudo-terminal (no modem lines) reports nothing queued in its driver: spare the call,
  // which a transfer makes twice per block.
  if (!modemLines_) return 0;
  int queued = 0;
  if (serial_.isOpen() && ::ioctl(serial_.handle(), TIOCOUTQ, &queued) == 0) {
    return std::max(queued, 0);
  }
  return 0;
}

void QtComPort::send(const char* data, std::int64_t length) {
  // The bytes go straight to the driver: one system call per block and no event-loop
  // bookkeeping. What the driver cannot take now is held here and handed over when the drain
  // watch looks again, at the moment it is due to have room; QSerialPort's own queue would
  // wake the loop at every few bytes the reader takes.
  if (held_.empty()) {
    heldMisses_ = 0;
    const std::size_t taken = writeToDriver(data, static_cast<std::size_t>(length));
    data += taken;
    length -= static_cast<std::int64_t>(taken);
    held_.append(data, static_cast<std::size_t>(length));
    noteTaken(taken, !held_.empty());
  } else {
    held_.append(data, static_cast<std::size_t>(length));
  }
  watchRoom(!held_.empty());
  notify(Activity::Sent);
  updatePolling();
}

void QtComPort::noteTaken(std::size_t taken, bool refused) {
  const std::int64_t now = steady_now_us();
  if (taken > 0) {
    if (roomSinceUs_ < 0) roomSinceUs_ = now;
    roomTaken_ += static_cast<std::int64_t>(taken);
    heldMisses_ = 0;
  }
  if (!refused) return;
  const std::int64_t own = lineTimeUs(static_cast<std::int64_t>(held_.size()));
  if (roomSinceUs_ < 0) {
    // No room at all since it last refused: try again later each time.
    heldMisses_ = std::min(heldMisses_ + 1, kMostHeldBackoffs);
    heldDueUs_ = now + (own << heldMisses_);
    return;
  }
  // The driver frees room as its reader takes bytes: what it took in this run is due to have
  // been taken when the reader has had that long at the line's rate. Looking earlier would
  // find it full again.
  heldDueUs_ = std::max(now + own, roomSinceUs_ + lineTimeUs(roomTaken_));
  roomSinceUs_ = -1;
  roomTaken_ = 0;
}

void QtComPort::watchRoom(bool on) {
  if (roomWatch_ && roomWatch_->isEnabled() != on) roomWatch_->setEnabled(on);
}

void QtComPort::onRoom() {
  if (!isOpen()) return;
  const QScopedValueRollback inSignal(inRoomSignal_, true);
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
      // EIO from a hung-up pseudo-terminal, ENODEV from a removed adapter: the device is gone,
      // said as the hang-up seen by the reader says it (whichever the port notices first).
      markLost(std::string("the device has gone away (write failed: ") + std::strerror(errno) +
               ")");
      throw lostError();
    } else {
      break;  // the driver is full
    }
  }
  return taken;
}

void QtComPort::flushInBuffer() {
  usable();
  serial_.clear(QSerialPort::Input);
  serial_.readAll();
}

void QtComPort::flushOutBuffer() {
  usable();
  // On a device without modem lines (a pseudo-terminal) the driver's flush would drop what
  // already sits in the peer's input, bytes that have gone out: only bytes still held here
  // are dropped there.
  held_.clear();
  watchRoom(false);
  if (modemLines_ || serial_.bytesToWrite() > 0) serial_.clear(QSerialPort::Output);
  updatePolling();
}

bool QtComPort::cts() const {
  if (!isOpen()) return false;
  if (!lineSettings().honoursCts) return true;
  if (!modemLines_) return true;
  int lines = 0;
  if (::ioctl(serial_.handle(), TIOCMGET, &lines) != 0) return true;  // no modem lines
  return (lines & TIOCM_CTS) != 0;
}

bool QtComPort::dcd() const {
  if (!isOpen()) return false;
  if (!modemLines_) return false;
  int lines = 0;
  if (::ioctl(serial_.handle(), TIOCMGET, &lines) != 0) return false;
  return (lines & TIOCM_CD) != 0;
}

bool QtComPort::isDeviceFailure(QSerialPort::SerialPortError error) {
  return error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
}

std::string QtComPort::goneReason() const { return "hang-up"; }

bool QtComPort::deviceHungUp() const {
  pollfd descriptor{static_cast<int>(serial_.handle()), POLLIN | POLLOUT, 0};
  if (::poll(&descriptor, 1, 0) < 0) return true;
  return (descriptor.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void QtComPort::stopWatching() { watchRoom(false); }

void QtComPort::beforePoll() {
  // Bytes the driver refused while its buffer was full go out now that it is due to have room.
  if (held_.empty()) return;
  try {
    const std::size_t taken = writeToDriver(held_.data(), held_.size());
    held_.erase(0, taken);
    noteTaken(taken, !held_.empty());
    watchRoom(!held_.empty());
  } catch (const PortError&) {
    // The port is lost now (its waiters were woken): the next operation reports it.
  }
}

bool QtComPort::lockedHere(int fd) const {
  if (lockHeldBy_ < 0) return false;
  struct stat opened {};
  struct stat held {};
  if (::fstat(fd, &opened) != 0 || ::fstat(lockHeldBy_, &held) != 0) return false;
  if (!S_ISCHR(opened.st_mode) || opened.st_rdev != held.st_rdev) return false;
  // Taking a lock again through the descriptor that has it succeeds; through any other it
  // fails while the first one holds it.
  return ::flock(lockHeldBy_, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace romwell
