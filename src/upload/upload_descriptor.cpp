#include "upload/upload_descriptor.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "upload/upload_file.h"

namespace romwell {

namespace {

// Large reads keep a file of hundreds of MiB at disk-cache speed.

// The range of a DOS (FAT) file date and time.
constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

void fail(Loader& l, std::string text) {
  l.state.MessageText = std::move(text);
  l.message(l.state.MessageText);
}

std::string checksum_failure(const std::string& what, const std::string& path) {
  return what + path + ". Unable to get file checksum";
}

bool to_local_time(std::time_t t, std::tm& out) {
#if defined(_WIN32)
  return localtime_s(&out, &t) == 0;
#else
  return localtime_r(&t, &out) != nullptr;
#endif
}

struct DosTime {
  int year, month, day, hour, minute, second;
};

DosTime to_dos_time(std::chrono::sys_seconds written) {
  constexpr DosTime kEarliest{kFirstDosYear, 1, 1, 0, 0, 0};
  constexpr DosTime kLatest{kLastDosYear, 12, 31, 23, 59, 58};
  const auto seconds = written.time_since_epoch();
  std::tm local{};
  if (!to_local_time(static_cast<std::time_t>(seconds.count()), local)) {
    // Only times far outside any calendar fail to convert; they lie outside the DOS range too.
    return seconds.count() < 0 ? kEarliest : kLatest;
  }
  const int year = local.tm_year + 1900;
  if (year < kFirstDosYear) return kEarliest;
  if (year > kLastDosYear) return kLatest;
  // A DOS time counts seconds in steps of two.
  return {year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec / 2 * 2};
}

std::string two_digits(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string date_text(const DosTime& t) {
  return std::to_string(t.month) + "/" + std::to_string(t.day) + "/" + std::to_string(t.year) +
         "_" + std::to_string(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second);
}

}  // namespace

bool get_file_checksum(Loader& l) {
  const std::string& path = l.state.UploadPath;
  RawFile file(path);
  if (!file.isOpen()) {
    fail(l, checksum_failure("Error opening file ", path));
    return false;
  }
  const std::string too_large =
      "Error! File " + path +
      " is 2 GiB or larger, too large to upload. Unable to get file checksum";
  // Refuse a huge file before reading it; the count below still guards a file that grows.
  std::error_code ec;
  const auto reported = std::filesystem::file_size(std::filesystem::path(path), ec);
  if (!ec && reported > static_cast<std::uintmax_t>(kMaxUploadFileSize)) {
    fail(l, too_large);
    return false;
  }

  const FileSum figures = sum_file(file, static_cast<std::uint64_t>(kMaxUploadFileSize),
                                   [&] { return l.stopping(); });
  switch (figures.end) {
    case FileSum::End::Complete:
      break;
    case FileSum::End::Stopped:
      return false;
    case FileSum::End::TooLarge:
      fail(l, too_large);
      return false;
    case FileSum::End::ReadFailed:
      fail(l, checksum_failure("Error reading file ", path));
      return false;
  }
  l.state.FileChecksum = figures.sum;
  l.state.FileSize = static_cast<std::int32_t>(figures.count);
  return true;
}

bool get_date(Loader& l) {
  const std::string& path = l.state.UploadPath;
  if (!file_opens(path)) {
    fail(l, "Error opening file " + path);
    return false;
  }
  const auto written = last_written(path);
  if (!written) {
    fail(l, "Error reading the date of file " + path);
    return false;
  }
  l.state.LoadVersion = date_text(to_dos_time(*written));
  return true;
}

std::optional<std::string> file_date_text(const std::string& path) {
  const auto written = last_written(path);
  if (!written) return std::nullopt;
  return date_text(to_dos_time(*written));
}

std::string load_command_line(const LoaderState& st) {
  char hex[8];
  const auto end = std::to_chars(hex, hex + sizeof hex, st.FileChecksum, 16).ptr;
  return "LF " + st.LoadAddress + " " + std::to_string(st.FileSize) + " " + std::string(hex, end) +
         " " + st.LoadVersion + "\r";
}

}  // namespace romwell
