// PortHold on Windows: a COM port cannot be opened twice, so nothing is ever held.
#include "port/port_hold.h"

namespace romwell {

PortHold::~PortHold() = default;

PortHold::Taken PortHold::take(const std::string&) { return Taken::Unsupported; }
void PortHold::release() {}
bool PortHold::hungUp() const { return false; }
void PortHold::clearExclusive() const {}

}  // namespace romwell
