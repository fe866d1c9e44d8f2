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
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>

#include "link/com_names.h"
#include "core/com_port.h"
#include "link/rfc2217_codec.h"

class QEventLoop;

namespace romwell {

class Rfc2217Port : public QObject, public ComPort {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{5000};
  static constexpr std::chrono::milliseconds kNegotiationTimeout{3000};

  explicit Rfc2217Port(QObject* parent = nullptr);
  ~Rfc2217Port() override;

  bool isOpen() const override;
  std::string lostReason() const override { return lost_; }
  PortError lostError() const override {
    return PortError(lostWhy_, PortError::Kind::Lost, lostLabel_);
  }
  void setOpen(bool open) override;
  int comNumber() const override { return number_; }
  void setComNumber(int n) override;
  bool isPortAvailable(int n) const override;

  int baud() const override { return baud_; }
  void setBaud(int baud) override;
  int dataBits() const override { return dataBits_; }
  void setDataBits(int bits) override;
  Parity parity() const override { return parity_; }
  void setParity(Parity parity) override;
  int stopBits() const override { return stopBits_; }
  void setStopBits(int bits) override;

  int outBuffFree() const override;
  int outBuffUsed() const override;
  void putString(std::string_view text) override;
  void putBlock(const char* data, int length) override;
  void flushOutBuffer() override;

  void flushInBuffer() override;
  bool charReady() const override;
  std::optional<std::uint8_t> getChar() override;

  bool cts() const override;
  bool dcd() const override;

  void holdListeners(bool hold) override;
  void setDataListener(DataListener listener) override { dataListener_ = std::move(listener); }
  void setWaker(Waker waker) override;
  void setActivityListener(ActivityListener listener) override {
    activityListener_ = std::move(listener);
  }

  // "COMn (rfc2217://HOST:PORT)", as messages name the port.
  std::string portLabel() const;

 private:
  void usable() const;  // PortError unless open and healthy
  QHostAddress resolve(const NetworkPortName& name);
  void connectToServer(const NetworkPortName& name);
  void negotiate();
  // Runs the event loop (no user input) until `done` or the time is up; false on time up.
  template <class Done>
  bool waitFor(std::chrono::milliseconds limit, Done done);
  void fail(const std::string& why, PortError::Kind kind = PortError::Kind::Other);  // closes and raises PortError during an open
  void sendControl(const std::string& bytes);
  void sendData(std::string_view data);
  void pumpHeld();
  int kernelPending() const;
  static std::int64_t nowUs();
  int bitsPerByte() const;
  std::int64_t lineTimeUs(std::size_t bytes) const;
  void decodeAvailable();
  void onReadyRead();
  void onSocketError();
  void markLost(const std::string& why);
  void linesMaybeChanged();
  void onPoll();
  void updatePolling();
  void wake();

  QTcpSocket socket_;
  QTimer poll_;  // watches the kernel's send queue while output is pending
  QEventLoop* openLoop_ = nullptr;
  rfc2217::Codec codec_;
  int number_ = 1;
  int baud_ = kDefaultBaud;
  int dataBits_ = 8;
  Parity parity_ = Parity::None;
  int stopBits_ = 1;
  bool ignoreCts_ = false;
  bool open_ = false;
  std::string lost_;               // why the server went away while open; empty while healthy
  // lost_ in its two parts: the port\'s label when it was lost, and why.
  std::string lostLabel_;
  std::string lostWhy_;
  std::int64_t lineFreeAtUs_ = 0;  // when the server's line will have sent what it was given
  std::string held_;               // encoded output held while the server has suspended us
  std::string received_;           // received data nobody has taken yet
  std::size_t readAt_ = 0;         // first byte of received_ not taken yet
  bool lastCts_ = false;
  bool lastDcd_ = false;
  int lastPending_ = 0;
  int holds_ = 0;
  DataListener dataListener_;
  Waker waker_;
  ActivityListener activityListener_;
};

}  // namespace romwell
