// Where one unit is: the port as the user named it, turned into the COM number and device the
// loader opens, and the one factory of the port objects of romwell-run.
//
// Every --port value goes through resolve_port and every unit's port is made by make_port,
// so a new kind of port name needs a change in these two places only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "port/any_com_port.h"

namespace romwell::run {

struct PortTarget {
  std::string given;   // as the user wrote it
  int comNumber = 0;   // the number the loader opens it under
  std::string device;  // the device behind it
  // A device path or a network port is run as COM comNumber of this process, mapped to it.
  bool mapped = false;
  bool network = false;
};

// "COMn" (any case, n from 1 to 255), a port on the network (rfc2217://HOST:PORT) or, except
// on Windows, the path of a device; a local one may end in "?ignore-cts". Nothing, with `error`
// set, for anything else.
std::optional<PortTarget> resolve_port(const std::string& given, std::string& error);

// True when both targets reach the same port: the same device file however it is named
// (symlinks and other spellings resolved), or the same network address as written.
bool same_port(const PortTarget& a, const PortTarget& b);

// The port object for `target`, closed, on its COM number (a device path is mapped to that
// number for this process first).
std::unique_ptr<AnyComPort> make_port(const PortTarget& target);

// The target for COM n as the settings or the search name it.
PortTarget com_target(int n);

}  // namespace romwell::run
