// The availability check opens the device and closes it again at once, without touching its
// settings: a port held by another program counts as available (it exists), a missing one not.
#include "link/port_available.h"

#include <cerrno>
#include <string>

#include "link/com_names.h"
#include "local_presence.h"

namespace romwell {

PortPresence presence_after_windows_error(std::uint32_t error) {
  switch (error) {
    case kWinErrorSharingViolation:
    case kWinErrorAccessDenied:
      return PortPresence::InUse;
    default:
      return PortPresence::Absent;
  }
}

PortPresence presence_after_posix_error(int error) {
  return error == EBUSY || error == EACCES || error == EPERM ? PortPresence::InUse
                                                             : PortPresence::Absent;
}

PortPresence port_presence(int n, const ComMap& map) {
  if (n <= 0) return PortPresence::Absent;
  const PortAddress address = map.address(n);
  // A port on the network counts as available: whether its name is well formed and its server
  // answers is found out by opening it, which fails with the reason.
  if (address.onNetwork()) return PortPresence::Available;
  return local_presence(address.device);
}

bool IsPortAvailable(int n, const ComMap& map) {
  return port_presence(n, map) != PortPresence::Absent;
}

}  // namespace romwell
