// Why a device will not serve as a port, on Windows: what opening it says.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "link/port_fault.h"

namespace romwell {

// A COM port takes no lock (Windows opens it once): `lockHeldBy` means nothing here.
PortDiagnosis diagnose_device(const std::string& device, int /*lockHeldBy*/) {
  std::string path = device;
  if (path.rfind("\\\\.\\", 0) != 0) path.insert(0, "\\\\.\\");
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return {};
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return {PortFault::Missing, {}, {}};
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      // Windows refuses a port another program holds with "access denied".
      return {PortFault::Busy, {}, {}};
    default:
      return {PortFault::Other, "the system refused to open it", {}};
  }
}

}  // namespace romwell
