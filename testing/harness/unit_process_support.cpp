#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "harness/unit_process.h"

namespace romwell::itest {

UnitProcess::UnitProcess(const TempDir& dir, const std::vector<std::string>& args,
                         std::optional<std::filesystem::path> link)
    : ChildProcess(
          bin_dir() / "romwell-unit",
          [&] {
            std::vector<std::string> all = {"--link",
                                            (link ? *link : dir.path() / "unit").string()};
            all.insert(all.end(), args.begin(), args.end());
            return all;
          }(),
          dir.path() / "unit-stderr.txt"),
      link_(link ? *link : dir.path() / "unit") {
  // The unit names the device only once the pty is ready; a stale link put there by a test
  // is told apart by where it points.
  const auto deadline = Clock::now() + kOutputTimeout;
  while (Clock::now() < deadline && running()) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(link_, ec);
    if (!ec && target.string().starts_with("/dev/")) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

RawTty::RawTty(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  termios settings{};
  if (::tcgetattr(fd_, &settings) == 0) {
    ::cfmakeraw(&settings);
    ::tcsetattr(fd_, TCSANOW, &settings);
  }
}

RawTty::~RawTty() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawTty::write(std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd fd{fd_, POLLOUT, 0};
    if (::poll(&fd, 1, remaining_ms(deadline)) <= 0) return false;
  }
  return true;
}

std::string RawTty::read_until(std::string_view expected, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string got;
  while (!got.ends_with(expected)) {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, remaining_ms(deadline)) <= 0) break;
    char chunk[256];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      got.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;  // the unit has gone
    }
  }
  return got;
}

std::string RawTty::read_for(std::chrono::milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  std::string got;
  for (;;) {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, remaining_ms(deadline)) <= 0) return got;
    char chunk[256];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      got.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return got;  // the unit has gone
    }
  }
}

std::string every_byte_pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 256);
  return data;
}

std::string byte_sum_hex(std::string_view data) {
  unsigned sum = 0;
  for (unsigned char c : data) sum = (sum + c) % 65536;
  char text[8];
  std::snprintf(text, sizeof text, "%x", sum);
  return text;
}

void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  std::string data(size, '\0');
  for (auto& c : data) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return data;
}

}  // namespace romwell::itest
