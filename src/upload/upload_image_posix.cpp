// UploadImage on POSIX systems: each block a positioned read of the open file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "upload/upload_image.h"

namespace romwell {

// Any regular file takes positioned reads: nothing is ever read into memory whole.
bool UploadImage::openForCopies() { return true; }

UploadImage::~UploadImage() = default;

std::int64_t UploadImage::currentSize() const {
  struct stat info {};
  if (::fstat(::fileno(file_.get()), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

UploadImage::Copy UploadImage::copyFromFile(std::uint64_t offset, char* out,
                                            std::size_t length) const {
  // The read leaves the file's own position alone, and reads exactly what the file holds now:
  // a file shortened since it was summed ends the read early, never with filler in place of
  // its missing bytes.
  const int fd = ::fileno(file_.get());
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n =
        ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return Copy::Shorter;
    } else if (errno != EINTR) {
      return Copy::ReadFailed;
    }
  }
  return Copy::Whole;
}

}  // namespace romwell
