#include <filesystem>
#include <system_error>

#include "upload/upload_file.h"

namespace romwell {

std::optional<std::chrono::sys_seconds> last_written(const std::string& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(std::filesystem::path(path), ec);
  if (ec) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
}

}  // namespace romwell
