#include "core/text_file.h"

#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace romwell {

namespace {

#ifdef _WIN32
OpenRefusal refusal_of_status(const std::filesystem::file_status& status) {
  using std::filesystem::file_type;
  switch (status.type()) {
    case file_type::regular:
      return OpenRefusal::None;
    case file_type::directory:
      return OpenRefusal::Folder;
    case file_type::not_found:
    case file_type::none:
      return OpenRefusal::Missing;
    default:
      return OpenRefusal::NotRegular;
  }
}
#endif

}  // namespace

OpenedFile open_regular_file(const std::string& path) {
  OpenedFile opened;
  if (path.empty()) {
    opened.refusal = OpenRefusal::Missing;
    return opened;
  }
#ifndef _WIN32
  // Without O_NONBLOCK, opening a FIFO waits for a writer; the flag is dropped again once the
  // file is known to be regular (it means nothing to a regular file's reads anyway).
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    opened.refusal =
        errno == ENOENT || errno == ENOTDIR ? OpenRefusal::Missing : OpenRefusal::Unreadable;
    return opened;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const bool folder = S_ISDIR(info.st_mode);
    ::close(fd);
    opened.refusal = folder ? OpenRefusal::Folder : OpenRefusal::NotRegular;
    return opened;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  opened.file.reset(::fdopen(fd, "rb"));
  if (!opened.file) {
    ::close(fd);
    opened.refusal = OpenRefusal::Unreadable;
  }
#else
  std::error_code ec;
  const OpenRefusal kind = refusal_of_status(std::filesystem::status(path, ec));
  if (kind != OpenRefusal::None) {
    opened.refusal = kind;
    return opened;
  }
  opened.file.reset(std::fopen(path.c_str(), "rb"));
  if (!opened.file) opened.refusal = OpenRefusal::Unreadable;
#endif
  return opened;
}

bool path_exists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string refusal_phrase(OpenRefusal refusal) {
  switch (refusal) {
    case OpenRefusal::None:
      return {};
    case OpenRefusal::Missing:
      return "does not exist";
    case OpenRefusal::Folder:
      return "is a folder";
    case OpenRefusal::NotRegular:
      return "is not a regular file (a FIFO, device or socket)";
    case OpenRefusal::Unreadable:
      return "cannot be read";
  }
  return {};
}

TextStart classify_text_start(std::string_view b) {
  auto starts = [b](std::string_view mark) { return b.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  TextStart start;
  // UTF-32 first: its little-endian mark begins with the UTF-16 one.
  if (starts("\xFF\xFE\x00\x00"sv)) {
    start.refusedEncoding = "UTF-32 (little-endian)";
  } else if (starts("\x00\x00\xFE\xFF"sv)) {
    start.refusedEncoding = "UTF-32 (big-endian)";
  } else if (starts("\xFF\xFE"sv)) {
    start.refusedEncoding = "UTF-16 (little-endian)";
  } else if (starts("\xFE\xFF"sv)) {
    start.refusedEncoding = "UTF-16 (big-endian)";
  } else if (starts("\xEF\xBB\xBF"sv)) {
    start.markLength = 3;
  }
  return start;
}

std::string skip_byte_order_mark(std::FILE* file) {
  char first[4];
  const std::size_t got = std::fread(first, 1, sizeof first, file);
  const TextStart start = classify_text_start(std::string_view(first, got));
  if (got > 0) std::fseek(file, static_cast<long>(start.markLength), SEEK_SET);
  return start.refusedEncoding;
}

std::string encoding_refusal_message(const std::string& path, const std::string& encoding) {
  return "Error! File " + path + " is saved as " + encoding + " text. Save it as ANSI or UTF-8.";
}

bool same_file(const std::string& a, const std::string& b) {
#ifndef _WIN32
  // std::filesystem::equivalent refuses devices, which are what ports are.
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  if (first.st_dev == second.st_dev && first.st_ino == second.st_ino) return true;
  const bool devices = (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) ||
                       (S_ISBLK(first.st_mode) && S_ISBLK(second.st_mode));
  return devices && first.st_rdev == second.st_rdev;
#else
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
#endif
}

}  // namespace romwell
