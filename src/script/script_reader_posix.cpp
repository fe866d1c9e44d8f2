#include <filesystem>
#include <system_error>

#include "script/script_reader.h"

namespace romwell {

std::string current_directory() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return {};
  return dir.string();
}

}  // namespace romwell
