// COM port numbers and the devices behind them.
//
// COM n is the port its ComMap names: the environment variable ROMWELL_COMn when it is set
// (tests and the demo point it at a pseudo-terminal or at another port), or what romwell-run's
// --port put under it, else "COMn" on Windows and /dev/ttyS<n-1> on Linux. A name of the form
// rfc2217://HOST:PORT[?ignore-cts] is a port on the network, reached over RFC 2217. A local
// device's name may end in "?ignore-cts" too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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
  // nothing.
  static ComMap from_environment();

  // COM n names `name` from now on (a device, "COMn", rfc2217://HOST:PORT, each with
  // "?ignore-cts" when given); `setBy` says who mapped it ("ROMWELL_COM3", "--port"). An
  // empty name or n below 1 maps nothing.
  void set(int n, std::string name, std::string setBy);
  // A copy with set(n, name, setBy) done.
  ComMap with(int n, std::string name, std::string setBy) const;

  // The name COM n maps to, else its default device; empty for n below 1.
  std::string device(int n) const;
  // Who mapped COM n; empty when nothing did.
  std::string setBy(int n) const;

  bool operator==(const ComMap&) const = default;

 private:
  struct Entry {
    std::string name;
    std::string setBy;
    bool operator==(const Entry&) const = default;
  };
  std::map<int, Entry> entries_;
};

// A local device's name with its option taken off: "COM7?ignore-cts" is the device "COM7" whose
// CTS counts as always asserted (a three-wire cable has no CTS wire).
struct LocalPortName {
  std::string device;
  bool ignoreCts = false;
};
LocalPortName parse_local_port_name(std::string_view name);

// A port on the network: rfc2217://HOST:PORT, HOST a name, an IPv4 address or an IPv6
// address in brackets; "?ignore-cts" treats CTS as always asserted (a server whose line has
// no CTS wire reports it low forever).
struct NetworkPortName {
  std::string host;
  std::uint16_t port = 0;
  bool ignoreCts = false;
};

// True when the name asks for a port on the network (it starts with rfc2217://, in any case).
bool is_network_port_name(std::string_view name);

// The parts of a network port name; nothing when it is malformed, with the reason in `error`.
std::optional<NetworkPortName> parse_network_port_name(std::string_view name, std::string& error);

// True when COM n of `map` could be used: its device opens for exclusive read and write, or is
// refused only because another program holds it. False for 0 and for a device that does not
// exist.
bool IsPortAvailable(int n, const ComMap& map);

}  // namespace romwell
