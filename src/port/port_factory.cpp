/*
 * Picks the port class for an address kind; the object has no Qt parent, so the returned pointer
 * alone owns it.
 */
#include "port/port_factory.h"

#include "port/qt_com_port.h"
#include "port/raw_tcp_port.h"
#include "port/rfc2217_port.h"

namespace romwell {

std::unique_ptr<PortBase> make_port_of_kind(PortAddress::Kind kind, ComMap map) {
  switch (kind) {
    case PortAddress::Kind::Rfc2217:
      return std::make_unique<Rfc2217Port>(std::move(map));
    case PortAddress::Kind::RawTcp:
      return std::make_unique<RawTcpPort>(std::move(map));
    case PortAddress::Kind::Device:
      break;
  }
  // Placed after the switch so that a kind matching no case still returns a port.
  return std::make_unique<QtComPort>(std::move(map));
}

}  // namespace romwell
