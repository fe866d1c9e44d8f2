/*
 * Turns the chosen file into the parts of the load command and joins them into one line.
 * get_file_checksum reads the file once and leaves its sum, size and bytes in LoaderState;
 * get_date replaces the version text there with the file's local modification time.
 * load_command_line only formats what the state holds, so those steps have to come first. File
 * errors give a message and a false result, a requested stop just the false result.
 */
#include "upload/upload_descriptor.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "upload/upload_file.h"
#include "upload/upload_image.h"

namespace romwell {

namespace {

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

// The two platform calls take their arguments in opposite order and signal success differently:
// localtime_s by zero, localtime_r by a non-null pointer.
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

// Times outside the DOS years are pinned to the nearer end: a file from 1975 gets 1 January 1980,
// 0:00:00. Inside them only the seconds change, so 37 becomes 36.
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

// The underscore keeps date and time one word in the space-separated command: 5 March 2024,
// 7:04:08 gives 3/5/2024_7:04:08.
std::string date_text(const DosTime& t) {
  return std::to_string(t.month) + "/" + std::to_string(t.day) + "/" + std::to_string(t.year) +
         "_" + std::to_string(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second);
}

}  // namespace

bool get_file_checksum(Loader& l) {
  const std::string& path = l.state.UploadPath;
  const std::string too_large =
      "Error! File " + path +
      " is 2 GiB or larger, too large to upload. Unable to get file checksum";
  // One read of the file: its size, its sum, and the bytes the transfer will send.
  UploadImage::Taken taken = UploadImage::take(path, static_cast<std::uint64_t>(kMaxUploadFileSize),
                                               [&] { return l.stopping(); });
  switch (taken.failure) {
    case UploadImage::Failure::None:
      break;
    case UploadImage::Failure::Refused:
      fail(l, checksum_failure("Error opening file ", path));
      return false;
    case UploadImage::Failure::Stopped:
      return false;
    case UploadImage::Failure::TooLarge:
      fail(l, too_large);
      return false;
    case UploadImage::Failure::CannotMap:
      fail(l, "Error! File " + path + " cannot be mapped into memory, and is too large to read " +
                  "into it. Unable to get file checksum");
      return false;
    case UploadImage::Failure::ReadFailed:
      fail(l, checksum_failure("Error reading file ", path));
      return false;
  }
  // These fields change only after a successful read. Sum and size are taken before the move,
  // which leaves taken.image empty.
  l.state.FileChecksum = taken.image->sum();
  // The narrowing relies on the limit given to take() fitting a signed 32-bit integer.
  l.state.FileSize = static_cast<std::int32_t>(taken.image->size());
  l.state.UploadBytes = std::move(taken.image);
  return true;
}

// On failure LoadVersion keeps its old text, so cmd_LV goes on with DATE as the version.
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
  // to_chars writes lower-case digits without leading zeros or a terminator, hence the explicit
  // end: a sum of 2748 becomes abc.
  const auto end = std::to_chars(hex, hex + sizeof hex, st.FileChecksum, 16).ptr;
  return "LF " + st.LoadAddress + " " + std::to_string(st.FileSize) + " " + std::string(hex, end) +
         " " + st.LoadVersion + "\r";
}

}  // namespace romwell
