#include "port/rfc2217_port.h"

namespace romwell {

namespace {

using namespace std::chrono_literals;

// How long an open waits for the first modem-state report after the options are agreed.
constexpr auto kModemStateWait = 1000ms;

}  // namespace

Rfc2217Port::Rfc2217Port(ComMap map, QObject* parent) : NetworkPort(std::move(map), parent) {}

void Rfc2217Port::negotiate() {
  sendControl(codec_.start());
  const bool answered = waitFor(kNegotiationTimeout, [this] {
    return codec_.comPortAccepted() || codec_.comPortRefused() || !connected();
  });
  if (!connected()) {
    fail("the server closed the connection while the options were agreed",
         PortError::Kind::Lost);
  }
  if (codec_.comPortRefused()) {
    fail("the server refused the COM port option (not an RFC 2217 port)",
         PortError::Kind::Refused);
  }
  if (!answered) {
    fail("the server did not agree to the COM port option within " +
             std::to_string(kNegotiationTimeout.count() / 1000) + " s (not an RFC 2217 port?)",
         PortError::Kind::TimedOut);
  }
  using rfc2217::Codec;
  sendControl(Codec::setBaudRate(static_cast<std::uint32_t>(baud())) +
              Codec::setDataSize(dataBits()) + Codec::setParity(parity()) +
              Codec::setStopSize(stopBits()) + Codec::setControl(rfc2217::kControlHardwareFlow) +
              Codec::setControl(rfc2217::kControlDtrOn) +
              Codec::request(rfc2217::Command::SetModemStateMask, std::string(1, '\xff')) +
              Codec::request(rfc2217::Command::NotifyModemState));
  // Servers report the modem state on their own when a client connects; one that has not
  // yet is given a moment to answer the request, so CTS is known when the port is open.
  if (codec_.modemReports() == 0) {
    waitFor(kModemStateWait, [this] { return codec_.modemReports() > 0 || !connected(); });
  }
  if (!connected()) fail("the server closed the connection while the line was set up");
}

void Rfc2217Port::applyLineSetting(LineSetting which) {
  using rfc2217::Codec;
  switch (which) {
    case LineSetting::Baud:
      sendControl(Codec::setBaudRate(static_cast<std::uint32_t>(baud())));
      break;
    case LineSetting::DataBits:
      sendControl(Codec::setDataSize(dataBits()));
      break;
    case LineSetting::Parity:
      sendControl(Codec::setParity(parity()));
      break;
    case LineSetting::StopBits:
      sendControl(Codec::setStopSize(stopBits()));
      break;
  }
}

void Rfc2217Port::purgeServer(bool transmit) {
  sendControl(rfc2217::Codec::purge(transmit ? rfc2217::kPurgeTransmit : rfc2217::kPurgeReceive));
}

bool Rfc2217Port::serverCts() const {
  const auto state = codec_.modemState();
  return state && (*state & rfc2217::kModemCts) != 0;
}

bool Rfc2217Port::serverDcd() const {
  const auto state = codec_.modemState();
  return state && (*state & rfc2217::kModemDcd) != 0;
}

}  // namespace romwell
