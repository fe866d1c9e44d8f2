#include "port/qt_com_port.h"

#include <algorithm>
#include <chrono>

#include "link/com_names.h"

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
constexpr int kReceiveBufferSize = 4096;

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
  serial_.setParent(this);
#ifdef _WIN32
  aliveCheck_.setParent(this);
#endif
  connect(&serial_, &QSerialPort::readyRead, this, &QtComPort::onReadyRead);
  connect(&serial_, &QSerialPort::bytesWritten, this, [this] {
    updatePolling();
    wake();
  });
  connect(&serial_, &QSerialPort::errorOccurred, this, &QtComPort::onError);
}

QtComPort::~QtComPort() {
  disconnect(&serial_, nullptr, this, nullptr);
  serial_.close();
}

std::string QtComPort::labelDevice() const {
  return address().device;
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
  claimDevice();
  for (const auto setting :
       {LineSetting::Baud, LineSetting::DataBits, LineSetting::Parity, LineSetting::StopBits}) {
    applyLineSetting(setting);
  }
  serial_.setFlowControl(QSerialPort::HardwareControl);
  serial_.setDataTerminalReady(true);
  serial_.clearError();
  held_.clear();
  heldMisses_ = 0;
  roomSinceUs_ = -1;
  roomTaken_ = 0;
  startDeviceWatch();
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

std::int64_t QtComPort::pendingOutput() const {
  return static_cast<std::int64_t>(held_.size()) + serial_.bytesToWrite() + driverPending();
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
  if (!isDeviceFailure(error) || !serial_.isOpen()) return;
  // QSerialPort also reports a full driver buffer (a unit holding CTS low, a peer that stops
  // reading) as a resource error; those bytes simply wait. Only a device that has hung up is
  // gone: it cannot come back under the same open, and every later operation reports it. (A
  // hung-up terminal reads as its end, which QSerialPort reports as a read error.)
  if (!deviceHungUp()) {
    serial_.clearError();
    updatePolling();
    return;
  }
  markLost("the device has gone away (" + goneReason() + ")");
  // Let go of the dead device: it would wake the event loop without end, and holds the name
  // that the device comes back under.
  serial_.close();
}

std::int64_t QtComPort::nextLookUs() const {
  const int driver = driverPending();
  // A driver that reports its queue is due to have room when that queue has gone out.
  if (driver > 0) return lineTimeUs(driver);
  // One that does not (a pseudo-terminal, which takes up to 64 KiB ahead of its reader and
  // frees room in steps of a few KiB, each as its reader has taken about as much): held bytes
  // are tried again when the reader is due to have taken what the driver took in its last run
  // of room, and at least their own line time from now; after a try that found no room, twice
  // as long each time. With that much queued ahead nothing is lost by waiting; a reader faster
  // than the line empties the queue first, and the room watch hands the bytes over then.
  if (!held_.empty()) {
    using namespace std::chrono;
    const auto now = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    return std::max<std::int64_t>(heldDueUs_ - now, 0);
  }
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
