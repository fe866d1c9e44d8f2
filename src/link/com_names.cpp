/*
 * Turns a COM number into a device name and takes such names apart. A number is looked up in the
 * environment first and falls back to the platform's usual name. The resulting name can then be
 * tested for the network scheme, which decides whether the network or the local parser fits it.
 * Parsing only examines text: no device is opened and no host is looked up.
 */
#include "link/com_names.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace romwell {

namespace {

constexpr std::string_view kNetworkScheme = "rfc2217://";
constexpr std::string_view kIgnoreCts = "ignore-cts";

// The value of ROMWELL_COMn, or empty.
std::string mapping_for_com(int n) {
  const std::string variable = "ROMWELL_COM" + std::to_string(n);
  const char* mapped = std::getenv(variable.c_str());
  return mapped != nullptr ? std::string(mapped) : std::string();
}

bool host_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

bool ipv6_char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

// HOST:PORT into its parts; false with the reason when it is malformed.
bool split_host_port(std::string_view text, NetworkPortName& out, std::string& error) {
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // For "[::1]:4000" the closing bracket is at 4, the host becomes ::1 without its brackets and
    // the port text starts at 6. The size test comes first so that the character after the bracket
    // can be read.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "an IPv6 address must be written [ADDRESS]:PORT";
      return false;
    }
    out.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    if (out.host.empty() || !std::all_of(out.host.begin(), out.host.end(), ipv6_char)) {
      error = "the IPv6 address in brackets is malformed";
      return false;
    }
  } else {
    // The last colon separates the port. An IPv6 address without brackets therefore leaves colons
    // in the host part, which host_name_char refuses.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      error = "the port number is missing (rfc2217://HOST:PORT)";
      return false;
    }
    out.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (out.host.empty() || !std::all_of(out.host.begin(), out.host.end(), host_name_char)) {
      error = "the host name is empty or holds characters a host name cannot have";
      return false;
    }
  }
  unsigned long number = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  // The length limit also covers the sum above, which may have wrapped on a very long run of
  // digits. "00080" passes as 80, while "000080" is refused for its length, and "80x" stops the
  // sum at 80 but fails the digit test.
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      number < 1 || number > 65535) {
    error = "the port number must be 1 to 65535";
    return false;
  }
  out.port = static_cast<std::uint16_t>(number);
  return true;
}

}  // namespace

std::string device_for_com(int n) {
  if (n < 1) return {};
  const std::string mapped = mapping_for_com(n);
  // A variable that is set but empty counts as unset, so the platform's name is used; COM 1 is
  // then /dev/ttyS0 outside Windows.
  if (!mapped.empty()) return mapped;
#ifdef _WIN32
  return "COM" + std::to_string(n);
#else
  return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

LocalPortName parse_local_port_name(std::string_view name) {
  constexpr std::string_view suffix = "?ignore-cts";
  // The name must be longer than the suffix, so the option can never leave an empty device:
  // "?ignore-cts" alone stays a device name.
  if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
    return LocalPortName{std::string(name.substr(0, name.size() - suffix.size())), true};
  }
  return LocalPortName{std::string(name), false};
}

bool is_network_port_name(std::string_view name) {
  if (name.size() < kNetworkScheme.size()) return false;
  return std::equal(kNetworkScheme.begin(), kNetworkScheme.end(), name.begin(), [](char a, char b) {
    // Only the given name is lowered, so kNetworkScheme must itself stay in lower case.
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

std::optional<NetworkPortName> parse_network_port_name(std::string_view name, std::string& error) {
  if (!is_network_port_name(name)) {
    error = "a network port is named rfc2217://HOST:PORT";
    return std::nullopt;
  }
  std::string_view rest = name.substr(kNetworkScheme.size());
  NetworkPortName parts;
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    const std::string_view options = rest.substr(question + 1);
    if (options != kIgnoreCts) {
      error = "the only option of a network port is ?ignore-cts";
      return std::nullopt;
    }
    parts.ignoreCts = true;
    rest = rest.substr(0, question);
  }
  // Done after the options are cut off, so that "box:4000/?ignore-cts" loses its slash too. Just
  // one is taken; a second would remain in the port text and be refused.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (!split_host_port(rest, parts, error)) return std::nullopt;
  return parts;
}

}  // namespace romwell
