/*
 * Turns the text of a --port option into a PortTarget and builds a port from it. resolve_port
 * tries a network address first, then the ignore-cts option, then COMn through the ComMap, and
 * last a device path. A target marked mapped carries an address that the caller's map lacks, so
 * map_with_target lays it over a copy under the target's number before make_port selects that
 * number.
 */
#include "console/port_target.h"

#include "core/text_file.h"
#include "link/com_names.h"
#include "port_target_path.h"

namespace romwell::run {

namespace {

std::optional<int> com_number(const std::string& text) {
  // At most three digits follow the prefix, so n stays below 1000 and cannot overflow; COM07 gives
  // 7.
  if (text.size() < 4 || text.size() > 6) return std::nullopt;
  const std::string head = text.substr(0, 3);
  if (head != "COM" && head != "com" && head != "Com") return std::nullopt;
  int n = 0;
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    n = n * 10 + (text[i] - '0');
  }
  if (n < 1 || n > kMaxComNumber) return std::nullopt;
  return n;
}

}  // namespace

bool same_port(const PortTarget& a, const PortTarget& b) {
  const PortAddress& first = a.address;
  const PortAddress& second = b.address;
  // A network port and a local device are never the same port.
  if (first.onNetwork() || second.onNetwork()) {
    return first.onNetwork() && second.onNetwork() && first.host == second.host &&
           first.port == second.port;
  }
  // ?ignore-cts or not, a device is the same device.
  return first.device == second.device || same_file(first.device, second.device);
}

PortTarget com_target(int n, const ComMap& map) {
  PortAddress address = map.address(n);
  std::string device = address.name;
  return PortTarget{"COM" + std::to_string(n), n, std::move(device), std::move(address), false};
}

std::optional<PortTarget> resolve_port(const std::string& given, const ComMap& map,
                                       std::string& error) {
  std::optional<PortAddress> address = parse_port_address(given, error);
  if (!address) {
    error = "--port '" + given + "': " + error;
    return std::nullopt;
  }
  if (address->onNetwork()) {
    std::string device = address->name;
    return PortTarget{given, kDevicePathCom, std::move(device), std::move(*address), true};
  }
  // A local port whose line has no CTS wire: the port as named without the option, run under
  // its number mapped to the name with it.
  if (address->ignoreCts) {
    // The name without the option is resolved afresh: COM3?ignore-cts comes back as COM3 with its
    // mapped device.
    auto target = resolve_port(address->device, map, error);
    if (!target) return std::nullopt;
    if (target->address.onNetwork()) {
      error = "--port '" + given + "': " + target->device +
              " is a port on the network: give ?ignore-cts in its " +
              std::string(scheme_of(target->address.kind)) + " name";
      return std::nullopt;
    }
    // The map's own entry for the COM number can already carry the option.
    if (target->address.ignoreCts) {
      error = "--port '" + given + "': ?ignore-cts given twice";
      return std::nullopt;
    }
    target->given = given;
    target->address = device_address(target->address.device, true);
    target->device = target->address.name;
    // A COMn target comes back unmapped; without this, map_with_target would ignore the address
    // just rebuilt.
    target->mapped = true;
    return target;
  }
  if (const auto n = com_number(given)) {
    PortTarget target = com_target(*n, map);
    target.given = given;
    return target;
  }
  return device_path_target(given, error);
}

ComMap map_with_target(const ComMap& map, const PortTarget& target) {
  return target.mapped ? map.with(target.comNumber, target.address, "--port") : map;
}

std::unique_ptr<AnyComPort> make_port(const PortTarget& target, const ComMap& map) {
  auto port = std::make_unique<AnyComPort>(map_with_target(map, target));
  port->setComNumber(target.comNumber);
  return port;
}

}  // namespace romwell::run
