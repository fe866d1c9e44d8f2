#include <filesystem>
#include <system_error>

#include "port_target_path.h"

namespace romwell::run {

std::optional<PortTarget> device_path_target(const std::string& given, std::string& error) {
  if (given.empty() || given.find('\0') != std::string::npos) {
    error = "--port needs COMn or a device path";
    return std::nullopt;
  }
  // The serial port library reads a name without a folder as one under /dev: a path relative
  // to the working folder is made absolute first.
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(given), ec);
  PortAddress path = device_address(ec ? given : absolute.lexically_normal().string());
  std::string device = path.name;
  return PortTarget{given, kDevicePathCom, std::move(device), std::move(path), true};
}

}  // namespace romwell::run
