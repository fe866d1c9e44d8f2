// Whether a serial device is there, each system's own way: port_list_posix.cpp,
// port_list_win.cpp.
#pragma once

#include <string>

namespace romwell::run {

// Whether `device` (a path or COM name, "?ignore-cts" taken off) is there, without opening it
// (that would take it from its user).
bool device_exists(const std::string& device);

}  // namespace romwell::run
