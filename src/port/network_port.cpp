#include "port/network_port.h"

#include <QHostInfo>
#include <algorithm>

#ifdef __linux__
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace romwell {

namespace {

using namespace std::chrono_literals;

// The server reports its lines itself: nothing is watched between its reports.
constexpr auto kLineWatchInterval = 10ms;
// Received data held for nobody beyond this stays in the socket, and TCP holds the server off.
constexpr std::size_t kReceiveLimit = 64 * 1024;
// What the socket reads ahead of the decoder at most: past it Qt leaves the data in the kernel,
// so a server that floods the line cannot grow the loader's memory.
constexpr qint64 kSocketReadAhead = 256 * 1024;

}  // namespace

NetworkPort::NetworkPort(ComMap map, QObject* parent)
    : PortBase(std::move(map), kLineWatchInterval, parent) {
  socket_.setParent(this);
  socket_.setReadBufferSize(kSocketReadAhead);
  connect(&socket_, &QTcpSocket::readyRead, this, &NetworkPort::onReadyRead);
  connect(&socket_, &QTcpSocket::connected, this, [this] { wake(); });
  connect(&socket_, &QTcpSocket::bytesWritten, this, [this] {
    updatePolling();
    wake();
  });
  connect(&socket_, &QTcpSocket::errorOccurred, this, &NetworkPort::onSocketError);
  connect(&socket_, &QTcpSocket::disconnected, this, &NetworkPort::onSocketError);
}

NetworkPort::~NetworkPort() {
  disconnect(&socket_, nullptr, this, nullptr);
  socket_.abort();
}

void NetworkPort::closeDevice() {
  open_ = false;
  socket_.abort();
}

void NetworkPort::openDevice() {
  const PortAddress name = address();
  if (!name.fault.empty()) throw PortError(name.fault, PortError::Kind::Other, portLabel());
  resetProtocol();
  held_.clear();
  lineFreeAtUs_ = 0;
  received_.clear();
  readAt_ = 0;
  connectToServer(name);
  negotiate();
  open_ = true;
  lastCts_ = cts();
  lastDcd_ = dcd();
}

void NetworkPort::fail(const std::string& why, PortError::Kind kind) {
  socket_.abort();
  throw PortError(why, kind, portLabel());
}

// The address of the host: the name as written when it is one, else the first one the name
// resolves to (at most kConnectTimeout).
QHostAddress NetworkPort::resolve(const PortAddress& name) {
  QHostAddress address;
  if (address.setAddress(QString::fromStdString(name.host))) return address;
  bool done = false;
  QHostInfo found;
  const int lookup =
      QHostInfo::lookupHost(QString::fromStdString(name.host), this, [&](const QHostInfo& info) {
        found = info;
        done = true;
        wake();
      });
  if (!waitFor(kConnectTimeout, [&] { return done; })) {
    QHostInfo::abortHostLookup(lookup);
    fail("the name " + name.host + " did not resolve within " +
         std::to_string(kConnectTimeout.count() / 1000) + " s");
  }
  if (found.error() != QHostInfo::NoError || found.addresses().isEmpty()) {
    fail("cannot find the host " + name.host + " (" + found.errorString().toStdString() + ")");
  }
  return found.addresses().front();
}

void NetworkPort::connectToServer(const PortAddress& name) {
  socket_.abort();
  const QHostAddress address = resolve(name);
  socket_.connectToHost(address, name.port);
  const bool settled = waitFor(kConnectTimeout, [this] {
    return socket_.state() == QAbstractSocket::ConnectedState ||
           socket_.state() == QAbstractSocket::UnconnectedState;
  });
  if (socket_.state() == QAbstractSocket::ConnectedState) {
    // Prompts and single keys go out at once, not when a segment fills.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    return;
  }
  if (!settled) {
    fail("no connection to " + name.hostAndPort() + " within " +
             std::to_string(kConnectTimeout.count() / 1000) + " s",
         PortError::Kind::TimedOut);
  }
  const auto error = socket_.error();
  fail("cannot connect to " + name.hostAndPort() + " (" + socket_.errorString().toStdString() +
           ")",
       error == QAbstractSocket::HostNotFoundError         ? PortError::Kind::Missing
       : error == QAbstractSocket::ConnectionRefusedError ? PortError::Kind::Refused
                                                           : PortError::Kind::Other);
}

void NetworkPort::sendControl(const std::string& bytes) {
  if (bytes.empty() || socket_.state() != QAbstractSocket::ConnectedState) return;
  socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
  socket_.flush();
}

void NetworkPort::send(const char* data, std::int64_t length) {
  const auto size = static_cast<std::size_t>(length);
  encode(std::string_view(data, size), held_);
  lineFreeAtUs_ = std::max(lineFreeAtUs_, nowUs()) + lineTimeUs(static_cast<std::int64_t>(size));
  pumpHeld();
  notify(Activity::Sent);
  updatePolling();
}

// Hands the held output to the socket unless the server has asked us to wait.
void NetworkPort::pumpHeld() {
  if (held_.empty() || suspended() || !isOpen()) return;
  const qint64 written = socket_.write(held_.data(), static_cast<qint64>(held_.size()));
  if (written != static_cast<qint64>(held_.size())) {
    markLost("write failed (" + socket_.errorString().toStdString() + ")");
    throw lostError();
  }
  held_.clear();
  // Hands the bytes to the kernel now, so they go out during a sleep as well.
  socket_.flush();
}

int NetworkPort::kernelPending() const {
#ifdef __linux__
  int queued = 0;
  const auto fd = socket_.socketDescriptor();
  if (fd >= 0 && ::ioctl(static_cast<int>(fd), SIOCOUTQ, &queued) == 0) {
    return std::max(queued, 0);
  }
#endif
  return 0;
}

std::int64_t NetworkPort::nowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t NetworkPort::pendingOutput() const {
  std::int64_t used =
      static_cast<std::int64_t>(held_.size()) + socket_.bytesToWrite() + kernelPending();
  // The server's line cannot have sent the bytes faster than its baud rate: what it still
  // holds counts as well, or a slow line would collect a whole file in the server's buffers.
  const std::int64_t lineUs = lineFreeAtUs_ - nowUs();
  if (lineUs > 0 && baud() > 0) {
    used = std::max<std::int64_t>(
        used, (lineUs * baud() / lineSettings().bitsPerByte() + 999'999) / 1'000'000);
  }
  return used;
}

void NetworkPort::flushOutBuffer() {
  usable();
  const bool pending = outBuffUsed() > 0;
  held_.clear();
  lineFreeAtUs_ = 0;
  // Purged at the server only when something had not gone yet: bytes the server already took
  // count as sent, as a drained local port's do.
  if (pending) purgeServer(true);
  updatePolling();
}

void NetworkPort::flushInBuffer() {
  usable();
  received_.clear();
  readAt_ = 0;
  // What arrived meanwhile is read and dropped; the server drops what it still holds.
  std::string data;
  std::string reply;
  const QByteArray bytes = socket_.readAll();
  decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), data, reply);
  sendControl(reply);
  purgeServer(false);
  linesMaybeChanged();
}

bool NetworkPort::charReady() const {
  return isOpen() && readAt_ < received_.size();
}

std::optional<std::uint8_t> NetworkPort::getChar() {
  if (!isOpen() || readAt_ >= received_.size()) return std::nullopt;
  const auto c = static_cast<std::uint8_t>(received_[readAt_++]);
  if (readAt_ == received_.size()) {
    received_.clear();
    readAt_ = 0;
    // Data left in the socket while nobody took it comes in now.
    if (socket_.bytesAvailable() > 0) decodeAvailable();
  }
  return c;
}

bool NetworkPort::cts() const {
  if (!isOpen()) return false;
  if (!lineSettings().honoursCts) return true;
  return serverCts();
}

bool NetworkPort::dcd() const {
  return isOpen() && serverDcd();
}

// Decodes what the socket holds, as long as the received data nobody took stays in bounds.
void NetworkPort::decodeAvailable() {
  std::string reply;
  const bool wasSuspended = suspended();
  while (received_.size() - readAt_ < kReceiveLimit && socket_.bytesAvailable() > 0) {
    const QByteArray bytes = socket_.read(static_cast<qint64>(kReceiveLimit));
    decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), received_,
           reply);
  }
  sendControl(reply);
  if (wasSuspended && !suspended() && isOpen()) {
    pumpHeld();
    updatePolling();
  }
  linesMaybeChanged();
}

void NetworkPort::onReadyRead() {
  const std::size_t before = received_.size();
  decodeAvailable();
  const bool arrived = received_.size() != before;
  if (!listenersHeld() && arrived && isOpen()) {
    if (dataListener()) {
      const std::string data = received_.substr(readAt_);
      received_.clear();
      readAt_ = 0;
      dataListener()(data);
      if (socket_.bytesAvailable() > 0) QTimer::singleShot(0, this, &NetworkPort::onReadyRead);
    }
    notify(Activity::Received);
  }
  wake();
}

void NetworkPort::onSocketError() {
  if (!open_) {
    wake();  // an open in progress looks at the socket's state itself
    return;
  }
  if (socket_.error() == QAbstractSocket::RemoteHostClosedError ||
      socket_.state() == QAbstractSocket::UnconnectedState) {
    markLost("the server closed the connection");
  } else {
    markLost("connection failed (" + socket_.errorString().toStdString() + ")");
  }
}

void NetworkPort::linesMaybeChanged() {
  if (!isOpen()) return;
  const bool now_cts = cts();
  const bool now_dcd = dcd();
  if (now_cts == lastCts_ && now_dcd == lastDcd_) return;
  lastCts_ = now_cts;
  lastDcd_ = now_dcd;
  notify(Activity::LinesChanged);
  wake();
}

void NetworkPort::onWake() {
  if (openLoop_ != nullptr) openLoop_->quit();
}

}  // namespace romwell
