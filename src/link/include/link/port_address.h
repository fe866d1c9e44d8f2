// Where a port is: its name read once, where it comes in (--port, ROMWELL_COMn, the station's
// port list), into a value that every later step reads instead of the name.
//
// A name is one of
//   - a local device: a path ("/dev/ttyUSB0") or a Windows port name ("COM7", "\\.\COM12");
//   - rfc2217://HOST:PORT, a serial port on the network reached over Telnet with RFC 2217's
//     COM port option (device servers, ser2net's telnet(rfc2217) accepter);
//   - tcp://HOST:PORT, the raw socket of a device server (ser2net's tcp accepter): the line's
//     bytes as they are, no Telnet, no line settings and no modem lines, so its CTS is never
//     known and counts as asserted.
// HOST is a name, an IPv4 address or an IPv6 address in brackets; the scheme is read in any
// case. Any of them may end in "?ignore-cts": the line has no CTS wire (a three-wire cable, a
// server that reports CTS low forever), so CTS counts as always asserted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace romwell {

struct PortAddress {
  enum class Kind {
    Device,   // a local serial device
    Rfc2217,  // rfc2217://HOST:PORT
    RawTcp,   // tcp://HOST:PORT
  };

  Kind kind = Kind::Device;
  // The name as written, its option included: what messages, lists and records show.
  std::string name;
  // A local device: the path or name the system opens, without the option.
  std::string device;
  // A port on the network: the host (an IPv6 address without its brackets) and the TCP port.
  std::string host;
  std::uint16_t port = 0;
  // CTS counts as always asserted: "?ignore-cts" was given, or the kind reports no CTS.
  bool ignoreCts = false;
  // A network name that is malformed: why. Such an address opens no port; its open fails with
  // this reason (a name in the environment is checked only when its port is opened).
  std::string fault;

  bool onNetwork() const { return kind != Kind::Device; }
  // HOST:PORT as a name writes it (an IPv6 address in brackets); empty for a local device.
  std::string hostAndPort() const;

  bool operator==(const PortAddress&) const = default;
};

// The address `name` gives. A name that starts with a network scheme is a port on the network
// (with `fault` set when the rest is malformed); anything else is a local device.
PortAddress port_address(std::string_view name);

// The address of a name given by a person: nothing, with the reason in `error`, for a
// malformed network name.
std::optional<PortAddress> parse_port_address(std::string_view name, std::string& error);

// A local device's address: `device` as named, with the option when `ignoreCts`.
PortAddress device_address(std::string device, bool ignoreCts = false);

// "rfc2217://", "tcp://" for the network kinds; empty for a local device.
std::string_view scheme_of(PortAddress::Kind kind);

// The forms a network port is written in, for help and error texts:
// "rfc2217://HOST:PORT or tcp://HOST:PORT".
std::string network_port_forms();

}  // namespace romwell
