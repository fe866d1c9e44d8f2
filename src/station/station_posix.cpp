#include <filesystem>
#include <system_error>

#include "device_file.h"

namespace romwell::station {

bool device_file_exists(const std::string& device) {
  // By the name's very bytes (it need not be UTF-8).
  std::error_code ec;
  return std::filesystem::exists(device, ec);
}

}  // namespace romwell::station
