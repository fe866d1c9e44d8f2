// The availability check opens the device and closes it again at once, without touching its
// settings: a port held by another program counts as available (it exists), a missing one not.
#include "link/port_available.h"

#include <cerrno>
#include <string>

#include "link/com_names.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace romwell {

#ifdef _WIN32
static_assert(kWinErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(kWinErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(kWinErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kWinErrorSharingViolation == ERROR_SHARING_VIOLATION);
#endif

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
  const std::string& device = address.device;
#ifdef _WIN32
  // The device namespace form reaches every port; the bare name "COM10" would be a file.
  std::wstring path(device.begin(), device.end());
  if (path.rfind(L"\\\\.\\", 0) != 0) path.insert(0, L"\\\\.\\");
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return presence_after_windows_error(GetLastError());
  CloseHandle(handle);
  return PortPresence::Available;
#else
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return presence_after_posix_error(errno);
  ::close(fd);
  return PortPresence::Available;
#endif
}

bool IsPortAvailable(int n, const ComMap& map) {
  return port_presence(n, map) != PortPresence::Absent;
}

}  // namespace romwell
