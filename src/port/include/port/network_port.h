// NetworkPort: what both ports on the network share, over one TCP connection to a serial device
// server; a protocol (Rfc2217Port: Telnet with RFC 2217) adds what it says on that connection.
//
// - Opening connects (at most kConnectTimeout), then lets the protocol agree what it needs. A
//   name that does not resolve, a refused connection, a server that does not answer: PortError
//   with the reason, port closed.
// - Pending output is what is held here (encoded, while the protocol holds data back) plus what
//   the socket has not written yet plus what the kernel has not sent (SIOCOUTQ where it
//   exists), and never less than what the server's line cannot have sent yet at the baud rate:
//   the server's own buffers are out of sight, and a line slower than the network would
//   otherwise collect a whole upload there, out of the loader's pacing.
// - Received data waits here for the loader, at most kReceiveLimit of it; beyond that it stays
//   in the socket and TCP holds the server off.
// - A server that goes away (connection closed or reset) leaves the port lost with the reason,
//   as a device that went away does.
#pragma once

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <chrono>

#include "link/port_address.h"
#include "port/port_base.h"

namespace romwell {

class NetworkPort : public PortBase {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{5000};

  ~NetworkPort() override;

  void flushOutBuffer() override;

  void flushInBuffer() override;
  bool charReady() const override;
  std::optional<std::uint8_t> getChar() override;

  // CTS as the protocol reports it (asserted always where the line's CTS is not used); DCD as
  // it reports it. Both false on a closed port.
  bool cts() const override;
  bool dcd() const override;

 protected:
  // The port on COM 1 of `map`, closed.
  NetworkPort(ComMap map, QObject* parent);

  // --- What a protocol provides ---------------------------------------------------------------
  // Forgets what the last connection agreed (called before each connect).
  virtual void resetProtocol() {}
  // Agrees what the protocol needs on a new connection and sets the server's line; PortError
  // (through fail()) when the server will not.
  virtual void negotiate() {}
  // Turns bytes from the server into data for the loader (appended to `data`) and what must go
  // back to the server at once (appended to `reply`).
  virtual void decode(std::string_view bytes, std::string& data, std::string& reply) {
    (void)reply;
    data.append(bytes);
  }
  // Turns data into what goes on the connection, appended to `wire`.
  virtual void encode(std::string_view data, std::string& wire) { wire.append(data); }
  // True while the server has asked for data to be held back.
  virtual bool suspended() const { return false; }
  // Asks the server to drop what it still holds to send (`transmit`) or has received.
  virtual void purgeServer(bool transmit) { (void)transmit; }
  // The server's CTS and DCD as last reported.
  virtual bool serverCts() const { return true; }
  virtual bool serverDcd() const { return false; }

  // --- What the base gives a protocol ---------------------------------------------------------
  bool deviceOpen() const override { return open_; }
  void openDevice() override;
  void closeDevice() override;
  void send(const char* data, std::int64_t length) override;
  std::int64_t pendingOutput() const override;
  void onWake() override;
  // Runs the event loop (no user input) until `done` or the time is up; false on time up.
  template <class Done>
  bool waitFor(std::chrono::milliseconds limit, Done done);
  // Closes the connection and raises PortError during an open.
  [[noreturn]] void fail(const std::string& why, PortError::Kind kind = PortError::Kind::Other);
  // Protocol bytes go out at once, also while data is held back: they are not data.
  void sendControl(const std::string& bytes);
  bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  // Tells the listeners and the waiters when CTS or DCD changed.
  void linesMaybeChanged();

 private:
  QHostAddress resolve(const PortAddress& name);
  void connectToServer(const PortAddress& name);
  void pumpHeld();
  int kernelPending() const;
  static std::int64_t nowUs();
  void decodeAvailable();
  void onReadyRead();
  void onSocketError();

  QTcpSocket socket_;
  QEventLoop* openLoop_ = nullptr;
  bool open_ = false;
  std::int64_t lineFreeAtUs_ = 0;  // when the server's line will have sent what it was given
  std::string held_;               // encoded output held while the server has suspended us
  std::string received_;           // received data nobody has taken yet
  std::size_t readAt_ = 0;         // first byte of received_ not taken yet
  bool lastCts_ = false;
  bool lastDcd_ = false;
};

template <class Done>
bool NetworkPort::waitFor(std::chrono::milliseconds limit, Done done) {
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(limit);
  openLoop_ = &loop;
  // User input waits: no menu or key handler runs inside an open.
  while (!done() && timer.isActive()) {
    // -1: the application is quitting (a station stopped while this port connects). No event
    // loop runs any more, the timer included, so the wait ends here instead of spinning.
    if (loop.exec(QEventLoop::ExcludeUserInputEvents) < 0) break;
  }
  openLoop_ = nullptr;
  return done();
}

}  // namespace romwell
