// Where one unit is: the port as the user named it, turned into the COM number and device the
// loader opens, and the one factory of the port objects of romwell-run.
//
// Every --port value goes through resolve_port and every unit's port is made by make_port,
// and the name is read into its PortAddress here (or, for a COM number, taken from the COM map)
// and nowhere after. Both take the COM map the program read from its environment at start;
// make_port adds the target to it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "port/any_com_port.h"

namespace romwell::run {

struct PortTarget {
  std::string given;   // as the user wrote it
  int comNumber = 0;   // the number the loader opens it under
  std::string device;  // the port behind it as shown: address.name
  PortAddress address;  // what the port behind it is: its kind, device or host, options
  // A device path or a network port is run as COM comNumber of this process, mapped to it.
  bool mapped = false;
};

// "COMn" (any case, n from 1 to 255, the port `map` names for it), a port on the network
// (network_port_forms()) or, except on Windows, the path of a device; a local one may end in
// "?ignore-cts". Nothing, with `error` set, for anything else.
std::optional<PortTarget> resolve_port(const std::string& given, const ComMap& map,
                                       std::string& error);

// True when both targets reach the same port: the same device file however it is named
// (symlinks and other spellings resolved), or the same host and TCP port on the network.
bool same_port(const PortTarget& a, const PortTarget& b);

// `map` with the target's device under its COM number when the target is mapped there (a device
// path, a network port, a port with "?ignore-cts"); `map` as it is otherwise.
ComMap map_with_target(const ComMap& map, const PortTarget& target);

// The port object for `target`, closed, on its COM number, over `map` with the target in it.
std::unique_ptr<AnyComPort> make_port(const PortTarget& target, const ComMap& map);

// The target for COM n of `map`, as the settings or the search name it.
PortTarget com_target(int n, const ComMap& map);

}  // namespace romwell::run
