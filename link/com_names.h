// COM port numbers and the devices behind them.
//
// On Windows COM n is the device "COMn". On Linux COM n is the device named by the
// environment variable ROMWELL_COMn when it is set (tests and the demo point it at a
// pseudo-terminal), else /dev/ttyS<n-1>.
#pragma once

#include <string>

namespace romwell {

// The device for COM n; empty for n below 1.
std::string device_for_com(int n);

// True when COM n could be used: its device opens for exclusive read and write, or is refused
// only because another program holds it. False for 0 and for a device that does not exist.
bool IsPortAvailable(int n);

}  // namespace romwell
