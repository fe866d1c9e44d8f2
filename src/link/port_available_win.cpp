/*
 * Tests a COM port by opening it for exclusive use and closing it at once; a failed open is sorted
 * by its Windows error code.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "local_presence.h"

namespace romwell {

// Ties the project's own error constants to the system's, so a wrong value stops the build instead
// of misjudging a port.
static_assert(kWinErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(kWinErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(kWinErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kWinErrorSharingViolation == ERROR_SHARING_VIOLATION);

PortPresence local_presence(const std::string& device) {
  // The device namespace form reaches every port; the bare name "COM10" would be a file.
  std::wstring path(device.begin(), device.end());
  // A name already in device form is left alone.
  if (path.rfind(L"\\\\.\\", 0) != 0) path.insert(0, L"\\\\.\\");
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return presence_after_windows_error(GetLastError());
  CloseHandle(handle);
  return PortPresence::Available;
}

}  // namespace romwell
