/*
 * Runs the romwell-unit binary as a child and talks to it through the link it creates. UnitProcess
 * builds the command line, then polls until the link points to a device or the child ends; timings
 * are later read from the unit's error output. RawTty opens that link without blocking and bounds
 * its transfers with poll and a deadline. The remaining helpers make test data and its checksum.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "harness/unit_process.h"

namespace romwell::itest {

namespace {

// The default error file must match the one the constructor keeps in err_, because
// image_microseconds looks for the unit's reports there.
Launch unit_launch(const std::filesystem::path& folder, const std::vector<std::string>& args,
                   const std::filesystem::path& link, const UnitFiles& files) {
  std::vector<std::string> all = {"--link", link.string()};
  all.insert(all.end(), args.begin(), args.end());
  return {.program = bin_dir() / "romwell-unit",
          .args = std::move(all),
          .stderrFile = files.err.empty() ? folder / "unit-stderr.txt" : files.err,
          .stdoutFile = files.out};
}

}  // namespace

UnitProcess::UnitProcess(const std::filesystem::path& folder, const std::vector<std::string>& args,
                         std::optional<std::filesystem::path> link, UnitFiles files)
    : ChildProcess(unit_launch(folder, args, link ? *link : folder / "unit", files)),
      link_(link ? *link : folder / "unit"),
      err_(files.err.empty() ? folder / "unit-stderr.txt" : files.err) {
  // The unit names the device only once the pty is ready; a stale link put there by a test
  // is told apart by where it points.
  const auto linked = [this] {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(link_, ec);
    return !ec && target.string().starts_with("/dev/");
  };
  // The wait also ends when the child exits, so the link is looked at once more to tell a ready
  // unit from a dead one.
  ready_ = wait_for([&] { return linked() || !running(); }, kOutputTimeout) && linked();
}

UnitProcess::~UnitProcess() {
  if (running()) stop(SIGTERM);
}

double UnitProcess::image_microseconds(int count, std::chrono::milliseconds timeout) {
  // The colon right after the number keeps image 1 from matching the report of image 12.
  const std::string marker = "image " + std::to_string(count) + ": first to last data byte in ";
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::string text = read_file(err_);
    if (const auto at = text.find(marker); at != std::string::npos) {
      // stod stops at the first character that is not part of the number, so the rest of the
      // output does no harm.
      return std::stod(text.substr(at + marker.size()));
    }
    // Checked only after a look at the file, so a report already there is found even with a
    // timeout of zero.
    if (Clock::now() >= deadline) {
      throw std::runtime_error("romwell-unit reported no image " + std::to_string(count) + ":\n" +
                               text);
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

RawTty::RawTty(const std::filesystem::path& path) {
  // With O_NONBLOCK a full or empty pty gives EAGAIN instead of blocking, which leaves the
  // timeouts to poll. A failed open keeps fd_ at -1 for is_open() to show.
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
      // A write may take only part of the bytes; the view shrinks to what is left.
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
  // Only the end of the data is compared: if ">x" arrives in one chunk, a wait for ">" goes on. An
  // empty `expected` returns at once without reading.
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
  // A size of 300 gives 0 to 255 and then 0 to 43.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 256);
  return data;
}

std::string byte_sum_hex(std::string_view data) {
  unsigned sum = 0;
  // Taking each byte as unsigned matters, since a signed char would subtract values from 128 up.
  // "AB" gives 65 + 66 = 131, written "83" without leading zeros; 258 bytes of 255 sum to 65790,
  // which wraps to 254, "fe".
  for (unsigned char c : data) sum = (sum + c) % 65536;
  char text[8];
  std::snprintf(text, sizeof text, "%x", sum);
  return text;
}

void write_file(const std::filesystem::path& path, std::string_view data) {
  // The temporary stream closes at the end of the statement, so the data is handed to the system
  // before the function returns. An existing file is replaced.
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  std::string data(size, '\0');
  for (auto& c : data) {
    // Unsigned arithmetic wraps at 32 bits, so a seed yields the same bytes on every run. The top
    // byte is taken because the low bits of such a stream repeat after short periods; seed 0
    // starts with 1013904223 >> 24 = 60.
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return data;
}

}  // namespace romwell::itest
