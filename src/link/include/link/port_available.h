// Whether a COM port exists and could be used: the answer behind IsPortAvailable.
//
// The check opens the port's device for exclusive read and write and closes it again at once,
// without touching its settings. The open either succeeds (available), fails only because
// another program holds the port (in use: the port exists, so it counts as available), or fails
// in any other way (absent: no such device, a device gone, any error not listed here). The
// decision from the system's error code is a pure function, so that both the Windows and the
// POSIX rule can be checked on any platform.
#pragma once

#include <cstdint>

namespace romwell {

enum class PortPresence { Available, InUse, Absent };

// Windows system error codes as winerror.h numbers them (written out so that the decision
// builds and is tested on every platform).
inline constexpr std::uint32_t kWinErrorFileNotFound = 2;
inline constexpr std::uint32_t kWinErrorPathNotFound = 3;
inline constexpr std::uint32_t kWinErrorAccessDenied = 5;
inline constexpr std::uint32_t kWinErrorSharingViolation = 32;

// The outcome of a failed CreateFileW on \\.\COMn, from GetLastError(): InUse for a sharing
// violation or denied access (another program has the port open), Absent for every other code.
PortPresence presence_after_windows_error(std::uint32_t error);

// The outcome of a failed open(2) of the device, from errno: InUse for EBUSY, EACCES and EPERM,
// Absent for every other value.
PortPresence presence_after_posix_error(int error);

// Opens and closes COM n's device (see com_names.h for which device that is); Absent for n
// below 1. On Windows the device is \\.\COMn, which also names COM10 and above.
PortPresence port_presence(int n);

}  // namespace romwell
