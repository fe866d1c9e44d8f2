/*
 * Turns a port number into a device name without checking that the device exists.
 */
#include "link/com_names.h"

#include <cstdlib>

namespace romwell {

std::string device_for_com(int n) {
  if (n < 1) return {};
#ifdef _WIN32
  return "COM" + std::to_string(n);
#else
  const std::string variable = "ROMWELL_COM" + std::to_string(n);
  // A variable set to nothing counts as unset.
  if (const char* mapped = std::getenv(variable.c_str()); mapped != nullptr && *mapped != '\0') {
    return mapped;
  }
  return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

}  // namespace romwell
