// Why a device will not serve as a port, on POSIX systems: its node, its terminal attributes,
// the lock a loader holds, and its owner when access is denied.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/port_fault.h"

namespace romwell {

namespace {

std::string group_of(gid_t gid) {
  if (const group* entry = ::getgrgid(gid)) return entry->gr_name;
  return std::to_string(gid);
}

std::string owner_of(uid_t uid) {
  if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
  return std::to_string(uid);
}

DeviceAccess access_of(const struct stat& info) {
  return {owner_of(info.st_uid), group_of(info.st_gid), static_cast<unsigned>(info.st_mode & 0777)};
}

std::string kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "a device that is no terminal";
}
}  // namespace

PortDiagnosis diagnose_device(const std::string& device, int lockHeldBy) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {PortFault::Missing, {}, {}};
    if (errno == EACCES) return {PortFault::AccessDenied, {}, {}};
    return {PortFault::Other, std::strerror(errno), {}};
  }
  if (!S_ISCHR(info.st_mode)) return {PortFault::NotSerial, kind_of(info.st_mode), {}};
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) return {PortFault::AccessDenied, {}, access_of(info)};
    if (error == EBUSY) return {PortFault::Busy, {}, {}};
    if (error == ENXIO || error == ENODEV || error == ENOENT) return {PortFault::Missing, {}, {}};
    return {PortFault::Other, std::strerror(error), {}};
  }
  termios attributes{};
  const bool terminal = ::tcgetattr(fd, &attributes) == 0;
  // Romwell holds a device it has open with this lock, whatever name reached it.
  bool held = terminal && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (held && lockHeldBy >= 0) {
    // Held by this process, through the descriptor it was given for this very device.
    struct stat holder {};
    held = !(::fstat(lockHeldBy, &holder) == 0 && S_ISCHR(holder.st_mode) &&
             holder.st_rdev == info.st_rdev && ::flock(lockHeldBy, LOCK_EX | LOCK_NB) == 0);
  }
  ::close(fd);
  if (!terminal) return {PortFault::NotSerial, kind_of(info.st_mode), {}};
  if (held) return {PortFault::Busy, {}, {}};
  return {};
}

}  // namespace romwell
