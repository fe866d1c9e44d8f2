#include "console/port_target.h"

#include <QtGlobal>
#include <filesystem>
#include <system_error>

#include "core/text_file.h"
#include "link/com_names.h"

namespace romwell::run {

namespace {

constexpr int kMaxComNumber = 255;
// A device path is opened as this COM number of the process running its unit.
constexpr int kDevicePathCom = 1;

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

PortTarget com_target(int n) {
  const std::string device = device_for_com(n);
  return PortTarget{"COM" + std::to_string(n), n, device, false, is_network_port_name(device)};
}

std::optional<PortTarget> resolve_port(const std::string& given, std::string& error) {
  // A local port whose line has no CTS wire: the port as named without the option, run under
  // its number mapped to the name with it.
  if (const LocalPortName local = parse_local_port_name(given);
      local.ignoreCts && !is_network_port_name(given)) {
    auto target = resolve_port(local.device, error);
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
    PortTarget target = com_target(*n);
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
#ifdef _WIN32
  error = "--port '" + given + "': expected COMn (n from 1 to 255) or rfc2217://HOST:PORT";
  return std::nullopt;
#else
  if (given.empty() || given.find('\0') != std::string::npos) {
    error = "--port needs COMn or a device path";
    return std::nullopt;
  }
  // The serial port library reads a name without a folder as one under /dev: a path relative
  // to the working folder is made absolute first.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(given), ec);
  return PortTarget{given, kDevicePathCom, ec ? given : absolute.lexically_normal().string(), true,
                    false};
#endif
}

std::unique_ptr<AnyComPort> make_port(const PortTarget& target) {
  if (target.mapped) {
    qputenv(("ROMWELL_COM" + std::to_string(target.comNumber)).c_str(),
            QByteArray::fromStdString(target.device));
  }
  auto port = std::make_unique<AnyComPort>();
  port->setComNumber(target.comNumber);
  return port;
}

}  // namespace romwell::run
