/*
 * Constructs the port by handing its map and parent to NetworkPort.
 */
#include "port/raw_tcp_port.h"

namespace romwell {

// The by-value map is this constructor's own, so it can be moved.
RawTcpPort::RawTcpPort(ComMap map, QObject* parent) : NetworkPort(std::move(map), parent) {}

}  // namespace romwell
