#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#include "core/text_file.h"
#include "upload/upload_file.h"

namespace romwell {

namespace {

// A FILETIME counts 100-nanosecond ticks from 1 January 1601 (UTC).
constexpr std::int64_t kFileTimeTicksPerSecond = 10'000'000;
constexpr std::chrono::seconds kFileTimeEpochToUnixEpoch{11'644'473'600};

}  // namespace

std::optional<std::chrono::sys_seconds> last_written(const std::string& path) {
  // Read straight from the file system: the C runtime's stat gives wrong answers for some
  // times past 2100, and this count of ticks holds every date a FAT or NTFS volume can store.
  // The file's name as the file is opened by (core/text_file.h).
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(file_path(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime);
  const std::chrono::seconds since_1601{ticks / kFileTimeTicksPerSecond};
  return std::chrono::sys_seconds{since_1601 - kFileTimeEpochToUnixEpoch};
}

}  // namespace romwell
