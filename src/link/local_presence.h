// Whether a local device is there to be opened, each system's own way: port_available_posix.cpp,
// port_available_win.cpp.
#pragma once

#include <string>

#include "link/port_available.h"

namespace romwell {

// Opens `device` (a path or COM name, "?ignore-cts" taken off) and closes it again at once.
PortPresence local_presence(const std::string& device);

}  // namespace romwell
