// COM port numbers and the devices behind them.
//
// COM n is the port its ComMap names: the environment variable ROMWELL_COMn when it is set
// (tests and the demo point it at a pseudo-terminal or at another port), or what romwell-run's
// --port put under it, else "COMn" on Windows and /dev/ttyS<n-1> on Linux. The map holds each
// name read into its PortAddress (a local device or a port on the network, its options).
#pragma once

#include <map>
#include <string>

#include "link/port_address.h"

namespace romwell {

// The highest COM number a port name or the environment can map.
inline constexpr int kMaxComNumber = 255;

// The device COM n is when nothing maps it: "COMn" on Windows, /dev/ttyS<n-1> elsewhere; empty
// for n below 1.
std::string default_device_for_com(int n);

// "ROMWELL_COMn": the environment variable that maps COM n.
std::string com_variable(int n);

// Which port each COM number names. A value, built once where a program starts (from the
// environment and, in romwell-run, from --port) and handed to the port objects, the probe and
// the port list: nothing below the programs reads the environment for it or writes it.
class ComMap {
 public:
  // Nothing mapped: every COM number is its default device.
  ComMap() = default;

  // Every ROMWELL_COMn (n from 1 to kMaxComNumber) that is set to a name; an empty value maps
  // nothing. A malformed network name is kept with its fault: the port's open reports it.
  static ComMap from_environment();

  // COM n names `name` from now on (a device, "COMn", a network port, each with "?ignore-cts"
  // when given), read into its address here; `setBy` says who mapped it ("ROMWELL_COM3",
  // "--port"). An empty name or n below 1 maps nothing.
  void set(int n, const std::string& name, std::string setBy);
  void set(int n, PortAddress address, std::string setBy);
  // A copy with set(n, ..., setBy) done.
  ComMap with(int n, const std::string& name, std::string setBy) const;
  ComMap with(int n, PortAddress address, std::string setBy) const;

  // The address COM n maps to, else its default device's; an empty device for n below 1.
  PortAddress address(int n) const;
  // The name COM n maps to as written, else its default device; empty for n below 1.
  std::string device(int n) const { return address(n).name; }
  // Who mapped COM n; empty when nothing did.
  std::string setBy(int n) const;

  bool operator==(const ComMap&) const = default;

 private:
  struct Entry {
    PortAddress address;
    std::string setBy;
    bool operator==(const Entry&) const = default;
  };
  std::map<int, Entry> entries_;
};

// True when COM n of `map` could be used: its device opens for exclusive read and write, or is
// refused only because another program holds it. False for 0 and for a device that does not
// exist.
bool IsPortAvailable(int n, const ComMap& map);

}  // namespace romwell
