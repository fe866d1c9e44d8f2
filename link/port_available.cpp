// The availability check opens the device and closes it again at once, without touching its
// settings: a port held by another program counts as available (it exists), a missing one not.
// A port on the network counts as available: whether its name is well formed and its server
// answers is found out by opening it, which fails with the reason.
#include <string>

#include "link/com_names.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace romwell {

bool IsPortAvailable(int n) {
  if (n <= 0) return false;
  const std::string device = device_for_com(n);
  if (is_network_port_name(device)) return true;
#ifdef _WIN32
  const std::string path = "\\\\.\\" + device;
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return true;
  }
  return GetLastError() == ERROR_ACCESS_DENIED;
#else
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == EACCES || errno == EBUSY || errno == EPERM;
#endif
}

}  // namespace romwell
