// Whether a station's device is there, each system's own way: station_posix.cpp,
// station_win.cpp.
#pragma once

#include <string>

namespace romwell::station {

// Whether the local device `device` ("?ignore-cts" taken off) is there, without opening it.
bool device_file_exists(const std::string& device);

}  // namespace romwell::station
