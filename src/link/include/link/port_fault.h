// Why a serial port cannot be used, told apart: the device does not exist, another program
// holds it, access is denied, it is no serial device, or it opened but the unit gave no prompt.
//
// diagnose_device looks at the device without changing it (stat, one non-blocking open that
// is closed at once, a terminal-attributes query); it never sends a byte. The texts name the
// port as the user gave it, the device behind it, and what to do about it.
#pragma once

#include <string>

#include "core/com_port.h"

namespace romwell {

enum class PortFault { None, Missing, Busy, AccessDenied, NotSerial, Other };

// Who a device belongs to and what its permission bits allow, as the file system tells.
struct DeviceAccess {
  std::string owner;  // user name, or the number when it has none; empty: unknown
  std::string group;  // group name, or the number when it has none; empty: unknown
  unsigned mode = 0;  // the permission bits (0777 mask)
};

struct PortDiagnosis {
  PortFault fault = PortFault::None;
  // NotSerial: what it is instead; Other: the system's text.
  std::string detail;
  // AccessDenied: the device's owner, group and mode (owner and group empty when unknown).
  DeviceAccess access;
};

// `device`: the device as the system opens it (a PortAddress's device, without the port's
// options). `lockHeldBy`: a descriptor through which this process holds the device's lock already (a
// station's hold handed to its unit's process); the device is not busy for that lock.
PortDiagnosis diagnose_device(const std::string& device, int lockHeldBy = -1);

// What a failed open of the port means for the user: Busy when another program holds the
// device, Missing when it is not there (any more), else Other with the reason.
PortDiagnosis diagnosis_from_open_error(const PortError& error);

// What to do about a device that refused access: join its group when the group's bits give
// read and write (the usual dialout set-up), else who owns it and what its mode allows, since
// joining a group that may not write would not help. Starts with a blank.
std::string access_denied_advice(const DeviceAccess& access);

// One line naming the port, its device and the fault, with what to check. `port` is the port
// as given ("COM3", a device path).
std::string port_fault_message(const std::string& port, const std::string& device,
                               const PortDiagnosis& diagnosis);

// The port opened but neither prompt came at `baud`.
std::string silent_port_message(const std::string& port, const std::string& device,
                                const std::string& primary, const std::string& secondary, int baud);

}  // namespace romwell
