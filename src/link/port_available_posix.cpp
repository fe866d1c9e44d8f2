/*
 * Tests a device by opening it without blocking, so a missing carrier cannot stall the check, nor
 * the device become the controlling terminal.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "local_presence.h"

namespace romwell {

PortPresence local_presence(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return presence_after_posix_error(errno);
  ::close(fd);
  return PortPresence::Available;
}

}  // namespace romwell
