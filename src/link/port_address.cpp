/*
 * Turns a port name into a PortAddress, either a network endpoint recognised by its scheme or a
 * local device. port_address picks the branch; for a network name, network_address takes off the
 * option and a closing slash, then split_host_port checks the rest. A malformed network name still
 * yields an address, with the reason in its fault and no host or port, and parse_port_address
 * turns that fault into an empty result plus error text. One scheme table drives recognition, the
 * CTS default and the help text.
 */
#include "link/port_address.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace romwell {

namespace {

// The question mark is part of the option, so cutting this many characters off a device name
// leaves the bare device. The comparison is case-sensitive, unlike that of the schemes.
constexpr std::string_view kIgnoreCtsOption = "?ignore-cts";

// The network kinds by their scheme. A kind of port on the network is one row here.
struct Scheme {
  PortAddress::Kind kind;
  std::string_view prefix;
  // False when the kind reports no modem lines: its CTS counts as asserted.
  bool reportsCts;
};
constexpr std::array<Scheme, 2> kSchemes{{
    {PortAddress::Kind::Rfc2217, "rfc2217://", true},
    {PortAddress::Kind::RawTcp, "tcp://", false},
}};

bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // The cast is needed because tolower is undefined for negative values, which a plain
           // char above 127 can be.
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// The pointer refers to the static table and stays valid; null means the name is a local device.
const Scheme* scheme_of_name(std::string_view name) {
  for (const Scheme& scheme : kSchemes) {
    if (starts_with_any_case(name, scheme.prefix)) return &scheme;
  }
  return nullptr;
}

bool host_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

bool ipv6_char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

// HOST:PORT into the address; the reason when it is malformed, else empty.
std::string split_host_port(std::string_view text, std::string_view prefix, PortAddress& out) {
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:4000" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6.
    const auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return "an IPv6 address must be written [ADDRESS]:PORT";
    }
    out.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    if (out.host.empty() || !std::all_of(out.host.begin(), out.host.end(), ipv6_char)) {
      return "the IPv6 address in brackets is malformed";
    }
  } else {
    // An IPv6 address without brackets is refused: "::1:80" splits at its last colon into host
    // "::1", whose colons fail host_name_char.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      return "the port number is missing (" + std::string(prefix) + "HOST:PORT)";
    }
    out.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (out.host.empty() || !std::all_of(out.host.begin(), out.host.end(), host_name_char)) {
      return "the host name is empty or holds characters a host name cannot have";
    }
  }
  // A long digit run may wrap this unsigned value, which is well defined and harmless because the
  // length test below refuses more than 5 characters. Thus "00080" gives 80, while "000080" is
  // refused.
  unsigned long number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      number < 1 || number > 65535) {
    return "the port number must be 1 to 65535";
  }
  out.port = static_cast<std::uint16_t>(number);
  return {};
}

// The name keeps its full spelling, option included. The scheme must be the one that matched,
// since its prefix length decides where HOST:PORT begins.
PortAddress network_address(std::string_view name, const Scheme& scheme) {
  PortAddress address;
  address.kind = scheme.kind;
  address.name = std::string(name);
  address.ignoreCts = !scheme.reportsCts;
  std::string_view rest = name.substr(scheme.prefix.size());
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    // Everything from the first question mark must equal the option, so a second option or
    // trailing text is a fault.
    if (rest.substr(question) != kIgnoreCtsOption) {
      address.fault = "the only option of a network port is ?ignore-cts";
      return address;
    }
    address.ignoreCts = true;
    rest = rest.substr(0, question);
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  address.fault = split_host_port(rest, scheme.prefix, address);
  if (!address.fault.empty()) {
    // split_host_port may have stored a host before finding the port bad; clearing both keeps a
    // faulty address from carrying half a result.
    address.host.clear();
    address.port = 0;
  }
  return address;
}

}  // namespace

// Puts back the brackets that parsing removed: host "::1" with port 4000 gives "[::1]:4000". Empty
// for a local device.
std::string PortAddress::hostAndPort() const {
  if (!onNetwork()) return {};
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

PortAddress device_address(std::string device, bool ignoreCts) {
  PortAddress address;
  // The name must be built before the next line moves the device string away.
  address.name = ignoreCts ? device + std::string(kIgnoreCtsOption) : device;
  address.device = std::move(device);
  address.ignoreCts = ignoreCts;
  return address;
}

PortAddress port_address(std::string_view name) {
  if (const Scheme* scheme = scheme_of_name(name)) return network_address(name, *scheme);
  // Only the exact option at the very end is one, and not alone: anything else is a name.
  if (name.size() > kIgnoreCtsOption.size() && name.ends_with(kIgnoreCtsOption)) {
    PortAddress address = device_address(
        std::string(name.substr(0, name.size() - kIgnoreCtsOption.size())), true);
    address.name = std::string(name);
    return address;
  }
  return device_address(std::string(name));
}

// The error text is written only on failure and otherwise keeps its old content. Only network
// names can fail here, as a device name gets no fault.
std::optional<PortAddress> parse_port_address(std::string_view name, std::string& error) {
  PortAddress address = port_address(name);
  if (!address.fault.empty()) {
    error = address.fault;
    return std::nullopt;
  }
  return address;
}

// Empty for a kind without a row in the table, such as a local device.
std::string_view scheme_of(PortAddress::Kind kind) {
  for (const Scheme& scheme : kSchemes) {
    if (scheme.kind == kind) return scheme.prefix;
  }
  return {};
}

std::string network_port_forms() {
  std::string forms;
  for (std::size_t i = 0; i < kSchemes.size(); ++i) {
    if (i > 0) forms += i + 1 == kSchemes.size() ? " or " : ", ";
    forms += std::string(kSchemes[i].prefix) + "HOST:PORT";
  }
  return forms;
}

}  // namespace romwell
