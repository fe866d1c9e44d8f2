// The one place that picks a port's class by the kind of its address.
#pragma once

#include <memory>

#include "link/port_address.h"
#include "port/port_base.h"

namespace romwell {

// A closed port of `kind` on COM 1 of `map`: QtComPort for a local device, Rfc2217Port for
// rfc2217://, RawTcpPort for tcp://.
std::unique_ptr<PortBase> make_port_of_kind(PortAddress::Kind kind, ComMap map);

}  // namespace romwell
