#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "port_list_device.h"

namespace romwell::run {

bool device_exists(const std::string& device) {
  // The system's own list of device names: COMn is there only while its driver has it.
  std::string bare = device;
  if (bare.rfind("\\\\.\\", 0) == 0) bare.erase(0, 4);
  const std::wstring name(bare.begin(), bare.end());
  wchar_t target[1024];
  return !name.empty() && ::QueryDosDeviceW(name.c_str(), target, 1024) != 0;
}

}  // namespace romwell::run
