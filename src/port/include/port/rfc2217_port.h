// Rfc2217Port: the tool's serial port when COM n names a port on the network
// (rfc2217://HOST:PORT[?ignore-cts]): Telnet in binary mode with the COM-PORT-OPTION of
// RFC 2217 over one TCP connection, as device servers and ser2net speak it.
//
// - Opening connects (at most kConnectTimeout), agrees the options (at most
//   kNegotiationTimeout), then sets baud rate, data size, parity, stop size and RTS/CTS
//   hardware flow control on the server's line, and asks for its modem state. A name that does
//   not resolve, a refused connection, a server that does not answer or refuses the COM port
//   option: PortError with the reason, port closed. Line settings changed while open are sent
//   at once.
// - CTS and DCD follow the server's modem-state reports; until the first report they read
//   low. With ?ignore-cts CTS always reads asserted (servers whose line has no CTS wire, and
//   ser2net in front of a pseudo-terminal, report it low forever).
// - Pending output is what is held here (while the server has suspended us) plus what the
//   socket has not written yet plus what the kernel has not sent (SIOCOUTQ where it exists),
//   and never less than what the server's line cannot have sent yet at the baud rate: the
//   server's own buffers are out of sight, and a line slower than the network would
//   otherwise collect a whole upload there, out of the loader's pacing.
// - Discarding input purges the server's receive buffer as well; discarding output purges its
//   transmit buffer when anything was still pending. Bytes the socket already holds cannot be
//   called back: the purge that follows them drops them at the server.
// - A server that goes away (connection closed or reset) leaves the port lost with the reason,
//   as a device that went away does.
#pragma once

#include <QHostAddress>
#include <QTcpSocket>
#include <chrono>

#include "link/com_names.h"
#include "link/rfc2217_codec.h"
#include "port/port_base.h"

class QEventLoop;

namespace romwell {

class Rfc2217Port : public PortBase {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{5000};
  static constexpr std::chrono::milliseconds kNegotiationTimeout{3000};

  // The port on COM 1 of `map`, closed.
  explicit Rfc2217Port(ComMap map, QObject* parent = nullptr);
  ~Rfc2217Port() override;

  void flushOutBuffer() override;

  void flushInBuffer() override;
  bool charReady() const override;
  std::optional<std::uint8_t> getChar() override;

  bool cts() const override;
  bool dcd() const override;

 protected:
  bool deviceOpen() const override { return open_; }
  void openDevice() override;
  void closeDevice() override;
  void applyLineSetting(LineSetting which) override;
  void send(const char* data, std::int64_t length) override;
  std::int64_t pendingOutput() const override;
  void onWake() override;

 private:
  QHostAddress resolve(const PortAddress& name);
  void connectToServer(const PortAddress& name);
  void negotiate();
  // Runs the event loop (no user input) until `done` or the time is up; false on time up.
  template <class Done>
  bool waitFor(std::chrono::milliseconds limit, Done done);
  // Closes the connection and raises PortError during an open.
  [[noreturn]] void fail(const std::string& why, PortError::Kind kind = PortError::Kind::Other);
  void sendControl(const std::string& bytes);
  void pumpHeld();
  int kernelPending() const;
  static std::int64_t nowUs();
  void decodeAvailable();
  void onReadyRead();
  void onSocketError();
  void linesMaybeChanged();

  QTcpSocket socket_;
  QEventLoop* openLoop_ = nullptr;
  rfc2217::Codec codec_;
  bool open_ = false;
  std::int64_t lineFreeAtUs_ = 0;  // when the server's line will have sent what it was given
  std::string held_;               // encoded output held while the server has suspended us
  std::string received_;           // received data nobody has taken yet
  std::size_t readAt_ = 0;         // first byte of received_ not taken yet
  bool lastCts_ = false;
  bool lastDcd_ = false;
};

}  // namespace romwell
