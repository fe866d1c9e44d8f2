#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text_file.h"

namespace romwell {

std::filesystem::path file_path(const std::string& name) {
  return std::filesystem::path(name);
}

OpenedFile open_regular_file(const std::string& path) {
  OpenedFile opened;
  if (path.empty()) {
    opened.refusal = OpenRefusal::Missing;
    return opened;
  }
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
  return opened;
}

bool same_file(const std::string& a, const std::string& b) {
  // std::filesystem::equivalent refuses devices, which are what ports are.
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  if (first.st_dev == second.st_dev && first.st_ino == second.st_ino) return true;
  const bool devices = (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) ||
                       (S_ISBLK(first.st_mode) && S_ISBLK(second.st_mode));
  return devices && first.st_rdev == second.st_rdev;
}

}  // namespace romwell
