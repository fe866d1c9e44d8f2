#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record_file.h"

namespace romwell::run {

namespace {

// Opens the record file for writing, made when it is not there, only when it is a regular file
// (through a link too); the descriptor, or -1 with `error` set. The open cannot block on a FIFO,
// so a FIFO or a device put in the record's place after record_refusal looked is refused,
// never written.
int open_regular_for_writing(const std::string& path, std::string& error) {
  // Appended to: an earlier run's lines are kept, each run's start line separates the runs.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = "not a regular file (a FIFO, device or socket)";
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

bool open_record_file(QFile& file, const std::string& target, std::string& error) {
  // Opened by its name's very bytes (a name need not be UTF-8).
  std::string why;
  const int fd = open_regular_for_writing(target, why);
  if (fd >= 0 && file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                            QFileDevice::AutoCloseHandle)) {
    return true;
  }
  if (fd >= 0) {
    ::close(fd);
    why = file.errorString().toStdString();
  }
  error = "cannot write the record " + target + ": " + why;
  return false;
}

}  // namespace romwell::run
