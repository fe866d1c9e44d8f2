// PortHold on POSIX systems: a descriptor of the device of its own with its flock.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "port/port_hold.h"

namespace romwell {

PortHold::~PortHold() { release(); }

PortHold::Taken PortHold::take(const std::string& device) {
  if (fd_ >= 0) return Taken::Held;
  // Opening never waits for a carrier, never makes the device the controlling terminal, and
  // never reaches a unit process that is not handed the descriptor on purpose.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
      case ENXIO:
      case ENODEV:
        return Taken::Missing;
      case EBUSY:
        return Taken::Busy;
      default:
        return Taken::Failed;
    }
  }
  termios attributes{};
  if (::tcgetattr(fd, &attributes) != 0) {
    ::close(fd);
    return Taken::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Taken::Busy : Taken::Failed;
  }
  fd_ = fd;
  return Taken::Held;
}

void PortHold::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

bool PortHold::hungUp() const {
  if (fd_ < 0) return false;
  // Asks for no event: what comes back is the device's hang-up or error alone, and nothing is
  // read from it.
  pollfd watched{fd_, 0, 0};
  if (::poll(&watched, 1, 0) < 0) return errno != EINTR;
  return (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void PortHold::clearExclusive() const {
  if (fd_ >= 0) ::ioctl(fd_, TIOCNXCL);
}

}  // namespace romwell
