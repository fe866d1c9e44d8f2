/*
 * Creates a randomly named folder under the system's temporary directory and deletes it with the
 * object.
 */
#include "testing/temp_folder.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace romwell::sim {

TempFolder::TempFolder() {
  const auto base = std::filesystem::temp_directory_path();
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("romwell-test-" + std::to_string(entropy()));
    std::error_code ec;
    // False also when the name already exists, so a folder is never shared and another number is
    // tried.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder in " + base.string());
}

TempFolder::~TempFolder() {
  // Errors are dropped, since a destructor must not throw.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::file(std::string_view name) const {
  return (path_ / name).string();
}

std::string TempFolder::write(std::string_view name, std::string_view bytes) const {
  const std::string full = file(name);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked before the stream closes, so it covers errors seen by then.
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

}  // namespace romwell::sim
