// A --port that is neither COMn nor a port on the network, each system's own way:
// port_target_posix.cpp, port_target_win.cpp.
#pragma once

#include <optional>
#include <string>

#include "console/port_target.h"

namespace romwell::run {

// A device path or a network port is opened as this COM number of the process running its
// unit.
inline constexpr int kDevicePathCom = 1;

// The device path `given` names, or nothing with `error` set.
std::optional<PortTarget> device_path_target(const std::string& given, std::string& error);

}  // namespace romwell::run
