#include "port_target_path.h"

namespace romwell::run {

// A COM port has no path of its own to be named by.
std::optional<PortTarget> device_path_target(const std::string& given, std::string& error) {
  error = "--port '" + given + "': expected COMn (n from 1 to 255) or " + network_port_forms();
  return std::nullopt;
}

}  // namespace romwell::run
