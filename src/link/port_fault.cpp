/*
 * Finds out why a port cannot be used and words it for the operator. diagnose_device examines the
 * device itself, while diagnosis_from_open_error translates a PortError already caught; both yield
 * a PortDiagnosis, which port_fault_message turns into text, with access_denied_advice adding the
 * remedy for missing rights. silent_port_message covers the port that opened but gave no prompt.
 */
#include "link/port_fault.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace romwell {

namespace {

// Avoids saying the same thing twice: COM1 on /dev/ttyS0 becomes "COM1 (/dev/ttyS0)", while a port
// named by its own path appears once.
std::string named(const std::string& port, const std::string& device) {
  return port == device || device.empty() ? port : port + " (" + device + ")";
}

// Spells out carriage return and line feed, so a prompt containing them is visible and does not
// break the message across lines.
std::string shown(const std::string& prompt) {
  std::string out = "\"";
  for (const char c : prompt) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

#ifndef _WIN32
// Falls back to the number when the group has no entry, as can happen in a container; an empty
// name would make access_denied_advice treat the owner as unknown. The entry lives in storage the
// C library reuses, so the name is copied out at once.
std::string group_of(gid_t gid) {
  if (const group* entry = ::getgrgid(gid)) return entry->gr_name;
  return std::to_string(gid);
}

std::string owner_of(uid_t uid) {
  if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
  return std::to_string(uid);
}

// Keeps only the nine permission bits, dropping the file type and the set-id and sticky bits.
DeviceAccess access_of(const struct stat& info) {
  return {owner_of(info.st_uid), group_of(info.st_gid), static_cast<unsigned>(info.st_mode & 0777)};
}

// The final case also serves character devices: /dev/null passes the S_ISCHR test in
// diagnose_device but has no terminal attributes.
std::string kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "a device that is no terminal";
}
#endif

}  // namespace

// Opens the device briefly and closes it again on every path. On POSIX, lockHeldBy is a descriptor
// of this process that may hold the device's lock, or negative when there is none; it is left
// open.
PortDiagnosis diagnose_device(const std::string& device, int lockHeldBy) {
#ifdef _WIN32
  (void)lockHeldBy;  // a COM port takes no lock: Windows opens it once
  std::string path = device;
  if (path.rfind("\\\\.\\", 0) != 0) path.insert(0, "\\\\.\\");
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return {};
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return {PortFault::Missing, {}, {}};
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      // Windows refuses a port another program holds with "access denied".
      return {PortFault::Busy, {}, {}};
    default:
      return {PortFault::Other, "the system refused to open it", {}};
  }
#else
  struct stat info {};
  // Following symbolic links matters here, as stable adapter names are often links to the real
  // node.
  if (::stat(device.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {PortFault::Missing, {}, {}};
    // Here a folder on the path may not be searched, so owner and mode are unknown and the advice
    // stays general.
    if (errno == EACCES) return {PortFault::AccessDenied, {}, {}};
    return {PortFault::Other, std::strerror(errno), {}};
  }
  // Checked before opening, since opening something else, such as a pipe, can affect whoever uses
  // it.
  if (!S_ISCHR(info.st_mode)) return {PortFault::NotSerial, kind_of(info.st_mode), {}};
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once because access_of looks up names through library calls that may change errno.
    const int error = errno;
    if (error == EACCES || error == EPERM) return {PortFault::AccessDenied, {}, access_of(info)};
    if (error == EBUSY) return {PortFault::Busy, {}, {}};
    // The node can exist with no hardware behind it, which for the operator is the same as a
    // missing device.
    if (error == ENXIO || error == ENODEV || error == ENOENT) return {PortFault::Missing, {}, {}};
    return {PortFault::Other, std::strerror(error), {}};
  }
  termios attributes{};
  // Fails on a character device that is not a terminal, which tells serial ports from the rest.
  const bool terminal = ::tcgetattr(fd, &attributes) == 0;
  // Romwell holds a device it has open with this lock, whatever name reached it.
  bool held = terminal && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // The lock belongs to an open file description, so the fresh descriptor is refused even when
  // this process is the holder.
  if (held && lockHeldBy >= 0) {
    // Held by this process, through the descriptor it was given for this very device.
    struct stat holder {};
    // Locking again succeeds on the description that already holds the lock and fails when another
    // one does. The st_rdev comparison first makes sure both descriptors mean the same device,
    // even under different path names.
    held = !(::fstat(lockHeldBy, &holder) == 0 && S_ISCHR(holder.st_mode) &&
             holder.st_rdev == info.st_rdev && ::flock(lockHeldBy, LOCK_EX | LOCK_NB) == 0);
  }
  ::close(fd);
  // Judged only after the close, which also releases the lock if the test above obtained it.
  if (!terminal) return {PortFault::NotSerial, kind_of(info.st_mode), {}};
  if (held) return {PortFault::Busy, {}, {}};
  return {};
#endif
}

// Works from the error alone, so lack of permission is not told apart here: kinds other than busy
// and missing keep the error's own reason as detail.
PortDiagnosis diagnosis_from_open_error(const PortError& error) {
  switch (error.kind()) {
    case PortError::Kind::Busy:
      return {PortFault::Busy, {}, {}};
    case PortError::Kind::Missing:
      return {PortFault::Missing, {}, {}};
    default:
      return {PortFault::Other, error.reason(), {}};
  }
}

// Picks the remedy from the mode bits, needing read and write together. With 0660 the group can do
// both, so joining it is advised; with 0640 the group bits give 0040, not 0060, and the text goes
// on to name the owner.
std::string access_denied_advice(const DeviceAccess& a) {
  constexpr unsigned kOwnerReadWrite = 0600;
  constexpr unsigned kGroupReadWrite = 0060;
  constexpr unsigned kOthersReadWrite = 0006;
  if (a.owner.empty() || a.group.empty()) {
    return " Ask the administrator for read and write access to the device.";
  }
  if ((a.mode & kGroupReadWrite) == kGroupReadWrite) {
    return " Join the group '" + a.group + "' that owns it (sudo usermod -aG " + a.group +
           " $USER, then log in again).";
  }
  // Four octal digits and the terminator fit easily, as the mask limits the value to 0777; mode
  // 0600 prints as "0600".
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", a.mode & 0777u);
  const std::string owned =
      " It belongs to the user '" + a.owner + "' and the group '" + a.group + "' with mode " + mode;
  if ((a.mode & kOthersReadWrite) == kOthersReadWrite) {
    return owned +
           ", which lets everyone read and write it: something else refuses (a security "
           "policy, a container's device rules). Ask the administrator.";
  }
  const std::string who_may = (a.mode & kOwnerReadWrite) == kOwnerReadWrite
                                  ? "only '" + a.owner + "' may read and write it"
                                  : "nobody but the administrator may read and write it";
  return owned + ": " + who_may +
         ". Ask the administrator to give it to a group you can join (a udev rule with "
         "GROUP=\"dialout\", MODE=\"0660\").";
}

// The diagnosis must carry what its fault needs: access for AccessDenied, detail for NotSerial and
// Other. Other leaves the switch and shares the closing message.
std::string port_fault_message(const std::string& port, const std::string& device,
                               const PortDiagnosis& d) {
  const std::string who = named(port, device);
  switch (d.fault) {
    case PortFault::None:
      return who + ": the port is usable";
    case PortFault::Missing:
      return who +
             ": the device does not exist. Check that the adapter is plugged in and the "
             "port name is right (romwell-run --list-ports lists the ports).";
    case PortFault::Busy:
      return who +
             ": the device is busy: another program holds it open. Close that program "
             "(a terminal program, another loader, a modem manager) and try again.";
    case PortFault::AccessDenied:
      return who + ": access denied." + access_denied_advice(d.access);
    case PortFault::NotSerial:
      return who + ": not a serial device (" + d.detail + ").";
    case PortFault::Other:
      break;
  }
  return who + ": the port cannot be opened: " + d.detail + ".";
}

// Names the prompts in the order they were awaited, so the operator can compare both with what the
// unit really sends.
std::string silent_port_message(const std::string& port, const std::string& device,
                                const std::string& primary, const std::string& secondary,
                                int baud) {
  return named(port, device) + ": the port opened but no prompt came (waited for " +
         shown(primary) + " and then " + shown(secondary) + " at " + std::to_string(baud) +
         " baud). Check that the unit is powered and connected, the cable, the prompts of "
         "the settings file, and the baud rate (--baud, or position 2 of the settings file).";
}

}  // namespace romwell
