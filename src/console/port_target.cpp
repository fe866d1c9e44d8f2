#include "console/port_target.h"

#include "core/text_file.h"
#include "link/com_names.h"
#include "port_target_path.h"

namespace romwell::run {

namespace {

std::optional<int> com_number(const std::string& text) {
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
  if (a.network || b.network) return a.network == b.network && a.device == b.device;
  // ?ignore-cts or not, a device is the same device.
  const std::string first = parse_local_port_name(a.device).device;
  const std::string second = parse_local_port_name(b.device).device;
  return first == second || same_file(first, second);
}

PortTarget com_target(int n, const ComMap& map) {
  const std::string device = map.device(n);
  return PortTarget{"COM" + std::to_string(n), n, device, false, is_network_port_name(device)};
}

std::optional<PortTarget> resolve_port(const std::string& given, const ComMap& map,
                                       std::string& error) {
  // A local port whose line has no CTS wire: the port as named without the option, run under
  // its number mapped to the name with it.
  if (const LocalPortName local = parse_local_port_name(given);
      local.ignoreCts && !is_network_port_name(given)) {
    auto target = resolve_port(local.device, map, error);
    if (!target) return std::nullopt;
    if (target->network) {
      error = "--port '" + given + "': " + target->device +
              " is a port on the network: give ?ignore-cts in its rfc2217:// name";
      return std::nullopt;
    }
    if (parse_local_port_name(target->device).ignoreCts) {
      error = "--port '" + given + "': ?ignore-cts given twice";
      return std::nullopt;
    }
    target->given = given;
    target->device += "?ignore-cts";
    target->mapped = true;
    return target;
  }
  if (const auto n = com_number(given)) {
    PortTarget target = com_target(*n, map);
    target.given = given;
    return target;
  }
  if (is_network_port_name(given)) {
    if (!parse_network_port_name(given, error)) {
      error = "--port '" + given + "': " + error;
      return std::nullopt;
    }
    return PortTarget{given, kDevicePathCom, given, true, true};
  }
  return device_path_target(given, error);
}

ComMap map_with_target(const ComMap& map, const PortTarget& target) {
  return target.mapped ? map.with(target.comNumber, target.device, "--port") : map;
}

std::unique_ptr<AnyComPort> make_port(const PortTarget& target, const ComMap& map) {
  auto port = std::make_unique<AnyComPort>(map_with_target(map, target));
  port->setComNumber(target.comNumber);
  return port;
}

}  // namespace romwell::run
