/*
 * Does the Linux work for a virtual unit: it makes a raw pseudo-terminal, publishes its device
 * under a symlink and writes received images into a folder. Setup runs store, terminal, link,
 * since the link needs the device name the terminal got. Each image then goes through begin(), its
 * writes, and finish() or abandon(), with file_fd_ as the shared state: -1 means nothing is being
 * stored and turns the later calls into no-ops. Setup failures return false with a reason, while
 * storage failures during an image are only noted, so the unit keeps answering.
 */
#include "romwell_unit_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace romwell::unit {
namespace {

// Bounds one begin(), so a folder full of used names ends in a note instead of an endless search.
constexpr unsigned kMaxStoreTries = 100000;
constexpr mode_t kImageMode = 0644;

std::string errno_text(int error_number) {
  return std::strerror(error_number);
}

// The target of a symlink; empty when it cannot be read.
std::string read_link(const std::string& path) {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target silently, so a full buffer may hold only part of it and counts as
  // unreadable.
  if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// Loops because write may take only part of the data. error_number is set only on failure.
bool write_all(int fd, const unsigned char* data, std::size_t n, int& error_number) {
  while (n > 0) {
    const ssize_t written = ::write(fd, data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_number = errno;
      return false;
    }
    data += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

void note(std::string_view text) {
  std::string line = "romwell-unit: ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // The backslash is escaped too, so a literal \x0a in the input comes out as \x5cx0a and can't
    // be mistaken for an escaped line feed.
    if (c < 32 || c >= 127 || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Also cleans up after an open() that failed halfway: it returns without closing what it had
// opened.
PseudoTerminal::~PseudoTerminal() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool PseudoTerminal::open(std::string& error) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    error = "cannot create a pseudo-terminal: " + errno_text(errno);
    return false;
  }
  char name[256];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    error = "cannot prepare the pseudo-terminal: " + errno_text(errno);
    return false;
  }
  device_ = name;
  slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error = "cannot open " + device_ + ": " + errno_text(errno);
    return false;
  }
  // Raw on the slave side: the line discipline there would otherwise echo, map carriage
  // returns to line feeds and turn line feeds into two bytes on the way out.
  termios settings{};
  if (::tcgetattr(slave_, &settings) != 0) {
    error = "cannot read the settings of " + device_ + ": " + errno_text(errno);
    return false;
  }
  ::cfmakeraw(&settings);
  // A blocking read on the slave side returns as soon as one byte is there, with no timer.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (::tcsetattr(slave_, TCSANOW, &settings) != 0) {
    error = "cannot make " + device_ + " raw: " + errno_text(errno);
    return false;
  }
  // The event loop writes replies until the terminal takes no more; a blocking master would stall
  // it there, with signals and holds unserved.
  const int flags = ::fcntl(master_, F_GETFL);
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = "cannot make the pseudo-terminal non-blocking: " + errno_text(errno);
    return false;
  }
  return true;
}

void PseudoTerminal::hold_input(bool hold) {
  // The event loop calls this on every pass; only a change of state reaches tcflow.
  if (hold == input_held_ || slave_ < 0) return;
  // Output of the slave side is what the tool writes; stopping it makes the tool's writes
  // wait until it is restarted, whatever room the pty's buffers still have.
  if (::tcflow(slave_, hold ? TCOOFF : TCOON) != 0) {
    note(std::string("cannot ") + (hold ? "stop" : "restart") +
         " the tool's output: " + errno_text(errno));
    // input_held_ keeps its old value, so the next call with the same wish tries again.
    return;
  }
  input_held_ = hold;
}

bool DeviceLink::create(const std::string& path, const std::string& device, std::string& error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      error = path + " exists and is not a symlink; not replacing it";
      return false;
    }
    const std::string target = read_link(path);
    struct stat target_info {};
    // lstat above looked at the link itself; stat follows it. Only ENOENT counts as dangling: a
    // target that can't be examined for another reason is treated as in use.
    const bool dangling = ::stat(path.c_str(), &target_info) != 0 && errno == ENOENT;
    // Terminal names are reused: a stale link to /dev/pts/3 doesn't dangle if this run was just
    // given /dev/pts/3, so the names are compared as well.
    if (!dangling && target != device) {
      error = path + " is a symlink to " + target +
              ", which exists (another romwell-unit may be using it); remove it or choose "
              "another --link";
      return false;
    }
    // Replaced in one step: a new link under a private name renamed over the stale one.
    const std::string fresh = path + ".new-" + std::to_string(::getpid());
    if (::symlink(device.c_str(), fresh.c_str()) != 0) {
      error = "cannot create " + fresh + ": " + errno_text(errno);
      return false;
    }
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
      error = "cannot replace " + path + ": " + errno_text(errno);
      ::unlink(fresh.c_str());
      return false;
    }
    note("replaced the stale link " + path + " (it named " + target + ")");
  } else if (errno != ENOENT) {
    error = "cannot inspect " + path + ": " + errno_text(errno);
    return false;
  } else if (::symlink(device.c_str(), path.c_str()) != 0) {
    error = "cannot create the link " + path + ": " + errno_text(errno);
    return false;
  }
  // Set only on success, so after a refused create() the destructor leaves the other link alone.
  path_ = path;
  device_ = device;
  return true;
}

void DeviceLink::remove() {
  if (path_.empty()) return;
  if (read_link(path_) == device_) {
    if (::unlink(path_.c_str()) != 0) note("cannot remove " + path_ + ": " + errno_text(errno));
  } else {
    note(path_ + " no longer names " + device_ + "; left as it is");
  }
  // Makes a second call harmless: run_unit calls remove() and the destructor calls it again.
  path_.clear();
}

ImageStore::~ImageStore() {
  if (file_fd_ >= 0) ::close(file_fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

bool ImageStore::open(const std::string& dir, std::string& error) {
  dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    error = "cannot open the store folder " + dir + ": " + errno_text(errno);
    return false;
  }
  // Checked at the start, so a read-only folder stops the run before it is ready rather than at
  // the first image.
  if (::faccessat(dir_fd_, ".", W_OK, 0) != 0) {
    error = "cannot write into the store folder " + dir + ": " + errno_text(errno);
    return false;
  }
  dir_ = dir;
  return true;
}

void ImageStore::begin() {
  if (dir_fd_ < 0) return;
  // next_number_ lives on between images, so each search resumes after the last name used. With
  // image-0001.bin and image-0002.part present, the first image becomes image-0003.
  for (unsigned tries = 0; tries < kMaxStoreTries; ++tries, ++next_number_) {
    char name[32];
    std::snprintf(name, sizeof name, "image-%04u", next_number_);
    struct stat info {};
    const std::string bin = std::string(name) + ".bin";
    const std::string part = std::string(name) + ".part";
    if (::fstatat(dir_fd_, bin.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) continue;
    // O_EXCL makes the test for an existing .part and its creation one step, so two units sharing
    // a folder can't both take it.
    const int fd = ::openat(dir_fd_, part.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kImageMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      note("cannot create " + dir_ + "/" + part + ": " + errno_text(errno) +
           "; this image is not stored");
      return;
    }
    file_fd_ = fd;
    name_ = name;
    // The return skips the loop's own increment.
    ++next_number_;
    return;
  }
  note("no free image name in " + dir_ + "; this image is not stored");
}

void ImageStore::write(const unsigned char* data, std::size_t n) {
  if (file_fd_ < 0) return;
  int error_number = 0;
  if (!write_all(file_fd_, data, n, error_number)) fail("write " + name_ + ".part", error_number);
}

void ImageStore::finish() {
  if (file_fd_ < 0) return;
  const int fd = file_fd_;
  // Cleared before the close, so that fail() doesn't close the same descriptor twice.
  file_fd_ = -1;
  if (::close(fd) != 0) {
    fail("close " + name_ + ".part", errno);
    return;
  }
  // Where the file system refuses hard links, the link fails with something other than EEXIST and
  // a rename gives the final name instead.
  const std::string part = name_ + ".part";
  const std::string bin = name_ + ".bin";
  // A hard link never replaces a file that appeared under the final name meanwhile.
  if (::linkat(dir_fd_, part.c_str(), dir_fd_, bin.c_str(), 0) == 0) {
    ::unlinkat(dir_fd_, part.c_str(), 0);
  } else if (errno == EEXIST) {
    note(dir_ + "/" + bin + " appeared meanwhile; the image stays in " + dir_ + "/" + part);
    return;
  } else if (::renameat(dir_fd_, part.c_str(), dir_fd_, bin.c_str()) != 0) {
    note("cannot name " + dir_ + "/" + bin + ": " + errno_text(errno) + "; the image stays in " +
         dir_ + "/" + part);
    return;
  }
  note("stored " + dir_ + "/" + bin);
}

void ImageStore::abandon(std::uint64_t received, std::uint64_t size) {
  if (file_fd_ < 0) return;
  ::close(file_fd_);
  // Unlike fail(), this keeps the .part file; later searches skip its number.
  file_fd_ = -1;
  note(dir_ + "/" + name_ + ".part holds " + std::to_string(received) + " of the " +
       std::to_string(size) + " bytes of an unfinished image");
}

void ImageStore::fail(const std::string& what, int error_number) {
  note("cannot " + what + " in " + dir_ + ": " + errno_text(error_number) +
       "; this image is not stored");
  if (file_fd_ >= 0) ::close(file_fd_);
  // The rest of this image is now ignored by write() and finish(). Its number isn't reused in this
  // run: after a failed image-0003 the search goes on at 0004.
  file_fd_ = -1;
  ::unlinkat(dir_fd_, (name_ + ".part").c_str(), 0);
}

}  // namespace romwell::unit
