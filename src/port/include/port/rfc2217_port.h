// Rfc2217Port: the tool's serial port when COM n names rfc2217://HOST:PORT[?ignore-cts]: Telnet
// in binary mode with the COM-PORT-OPTION of RFC 2217 over the connection NetworkPort keeps, as
// device servers and ser2net speak it.
//
// - Opening agrees the options (at most kNegotiationTimeout), then sets baud rate, data size,
//   parity, stop size and RTS/CTS hardware flow control on the server's line, and asks for its
//   modem state. A server that does not answer or refuses the COM port option: PortError with
//   the reason, port closed. Line settings changed while open are sent at once.
// - CTS and DCD follow the server's modem-state reports; until the first report they read
//   low. With ?ignore-cts CTS always reads asserted (servers whose line has no CTS wire, and
//   ser2net in front of a pseudo-terminal, report it low forever).
// - Output is held here while the server has suspended us (flow control by the protocol).
// - Discarding input purges the server's receive buffer as well; discarding output purges its
//   transmit buffer when anything was still pending. Bytes the socket already holds cannot be
//   called back: the purge that follows them drops them at the server.
#pragma once

#include <chrono>

#include "link/rfc2217_codec.h"
#include "port/network_port.h"

namespace romwell {

class Rfc2217Port : public NetworkPort {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kNegotiationTimeout{3000};

  // The port on COM 1 of `map`, closed.
  explicit Rfc2217Port(ComMap map, QObject* parent = nullptr);

 protected:
  void applyLineSetting(LineSetting which) override;
  void resetProtocol() override { codec_ = rfc2217::Codec{}; }
  void negotiate() override;
  void decode(std::string_view bytes, std::string& data, std::string& reply) override {
    codec_.decode(bytes, data, reply);
  }
  void encode(std::string_view data, std::string& wire) override {
    rfc2217::Codec::encodeData(data, wire);
  }
  bool suspended() const override { return codec_.suspended(); }
  void purgeServer(bool transmit) override;
  bool serverCts() const override;
  bool serverDcd() const override;

 private:
  rfc2217::Codec codec_;
};

}  // namespace romwell
