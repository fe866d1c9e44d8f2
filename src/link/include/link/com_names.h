// COM port numbers and the devices behind them.
//
// COM n is the device named by the environment variable ROMWELL_COMn when it is set (tests
// and the demo point it at a pseudo-terminal or at another port), else "COMn" on Windows and
// /dev/ttyS<n-1> on Linux. A name of the form rfc2217://HOST:PORT[?ignore-cts] is a port on
// the network, reached over RFC 2217. A local device's name may end in "?ignore-cts" too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace romwell {

// The device for COM n, as named (with "?ignore-cts" when given); empty for n below 1.
std::string device_for_com(int n);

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

// True when COM n could be used: its device opens for exclusive read and write, or is refused
// only because another program holds it. False for 0 and for a device that does not exist.
bool IsPortAvailable(int n);

}  // namespace romwell
