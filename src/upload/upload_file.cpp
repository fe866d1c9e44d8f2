#include "upload/upload_file.h"

#include "core/text_file.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#else
#include <filesystem>
#include <system_error>
#endif

namespace romwell {

namespace {
#ifdef _WIN32
// A FILETIME counts 100-nanosecond ticks from 1 January 1601 (UTC).
constexpr std::int64_t kFileTimeTicksPerSecond = 10'000'000;
constexpr std::chrono::seconds kFileTimeEpochToUnixEpoch{11'644'473'600};
#endif
}  // namespace

RawFile::RawFile(const std::string& path) {
  OpenedFile opened = open_regular_file(path);
  refusal_ = opened.refusal;
  file_.reset(opened.file.release());
}

bool file_opens(const std::string& path) {
  return RawFile(path).isOpen();
}

OpenRefusal file_refusal(const std::string& path) {
  return RawFile(path).refusal();
}

std::optional<std::chrono::sys_seconds> last_written(const std::string& path) {
#ifdef _WIN32
  // Read straight from the file system: the C runtime's stat gives wrong answers for some
  // times past 2100, and this count of ticks holds every date a FAT or NTFS volume can store.
  // The narrow call reads the path in the same code page as fopen does.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const auto ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime);
  const std::chrono::seconds since_1601{ticks / kFileTimeTicksPerSecond};
  return std::chrono::sys_seconds{since_1601 - kFileTimeEpochToUnixEpoch};
#else
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(std::filesystem::path(path), ec);
  if (ec) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(written));
#endif
}

}  // namespace romwell
