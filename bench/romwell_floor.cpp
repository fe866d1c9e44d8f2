// romwell-floor: the least a program must do to load N units at once, as a yardstick for the
// station's CPU, wake-ups and memory. One epoll loop and a timerfd per port; for each port:
// raw mode at the baud, the loader command and its prompt, the load command line, the image in
// 2000-byte blocks, then the prompt after the image. It checks nothing else.
//
//   romwell-floor --image FILE [--baud N] [--loader-command TEXT] [--prompt C]
//                 [--version TEXT] [--timeout SECONDS] DEVICE...
//
// The blocks are paced as the tool paces them on a device that reports no driver queue (a
// pseudo-terminal): a block goes out as soon as the one before it has been handed over whole;
// bytes the device refuses are held and tried again when it reports room or after their line
// time, twice as long after every try that finds no room (at most 16 times, between 1 ms and
// 500 ms). Exit status 0 when every unit answered after its image, 1 otherwise, 2 bad arguments.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 2000;
constexpr int kMostBackoffs = 4;
constexpr std::int64_t kSoonestUs = 1000;
constexpr std::int64_t kLatestUs = 500'000;

enum class Phase { LoaderPrompt, Image, LastPrompt, Done, Failed };

struct Port {
  std::string device;
  int fd = -1;
  int timer = -1;
  Phase phase = Phase::LoaderPrompt;
  std::size_t next = 0;  // the image's next byte to hand over
  std::string held;      // bytes the device refused
  int misses = 0;
  bool watchingRoom = false;
};

std::string image;
std::string loaderCommand = "LOADR";
std::string version = "FLOOR";
std::string loadLine;  // LF <address> <size> <sum> <version>, CR
char prompt = '>';
int baud = 115200;
int epfd = -1;

speed_t speed_of(int rate) {
  switch (rate) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return 0;
  }
}

// 8 data bits, no parity, one stop bit: ten bit times a byte.
std::int64_t line_time_us(std::size_t bytes) {
  return static_cast<std::int64_t>(bytes) * 10 * 1'000'000 / baud;
}

void fail(Port& p, const char* what) {
  std::fprintf(stderr, "%s: %s%s%s\n", p.device.c_str(), what, errno ? ": " : "",
               errno ? std::strerror(errno) : "");
  p.phase = Phase::Failed;
  if (p.fd >= 0) ::close(p.fd);
  if (p.timer >= 0) ::close(p.timer);
  p.fd = p.timer = -1;
}

void watch(Port& p, std::size_t index, bool room) {
  epoll_event ev{};
  ev.events = EPOLLIN | (room ? EPOLLOUT : 0u);
  ev.data.u64 = index * 2;
  ::epoll_ctl(epfd, EPOLL_CTL_MOD, p.fd, &ev);
  p.watchingRoom = room;
}

void arm(Port& p, std::int64_t us) {
  itimerspec when{};
  when.it_value.tv_sec = us / 1'000'000;
  when.it_value.tv_nsec = (us % 1'000'000) * 1000;
  ::timerfd_settime(p.timer, 0, &when, nullptr);
}

// Hands bytes to the device: false when it failed. What it refuses stays held.
bool write_some(Port& p, const char* data, std::size_t length, std::size_t& taken) {
  taken = 0;
  while (taken < length) {
    const ssize_t n = ::write(p.fd, data + taken, length - taken);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      errno = 0;
      break;
    } else {
      return false;
    }
  }
  return true;
}

// Sends the held bytes, then blocks, until the device refuses some or the image has gone.
void pump(Port& p, std::size_t index) {
  std::size_t taken = 0;
  if (!p.held.empty()) {
    if (!write_some(p, p.held.data(), p.held.size(), taken)) return fail(p, "write failed");
    p.held.erase(0, taken);
    p.misses = taken > 0 ? 0 : std::min(p.misses + 1, kMostBackoffs);
  }
  while (p.held.empty() && p.phase == Phase::Image && p.next < image.size()) {
    const std::size_t length = std::min(kBlock, image.size() - p.next);
    if (!write_some(p, image.data() + p.next, length, taken)) return fail(p, "write failed");
    p.held.assign(image, p.next + taken, length - taken);
    p.next += length;
    p.misses = 0;
  }
  if (!p.held.empty()) {
    const std::int64_t due = line_time_us(p.held.size()) << p.misses;
    arm(p, std::clamp(due, kSoonestUs, kLatestUs));
    if (!p.watchingRoom) watch(p, index, true);
    return;
  }
  arm(p, 0);
  if (p.watchingRoom) watch(p, index, false);
  if (p.phase == Phase::Image && p.next == image.size()) {
    p.phase = Phase::LastPrompt;
    p.held = "\r";
    pump(p, index);
  }
}

void on_input(Port& p, std::size_t index) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n == 0) errno = 0;
    if (n <= 0) return fail(p, "the device closed");
    const bool prompted = std::memchr(buffer, prompt, static_cast<std::size_t>(n)) != nullptr;
    if (prompted && p.phase == Phase::LoaderPrompt) {
      p.held += loadLine;
      p.phase = Phase::Image;
      pump(p, index);
      if (p.phase == Phase::Failed) return;
    } else if (prompted && p.phase == Phase::LastPrompt && p.held.empty()) {
      p.phase = Phase::Done;
      ::close(p.fd);
      ::close(p.timer);
      p.fd = p.timer = -1;
      return;
    }
  }
}

bool open_port(Port& p, std::size_t index) {
  p.fd = ::open(p.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (p.fd < 0) return fail(p, "cannot open"), false;
  termios tio{};
  if (::tcgetattr(p.fd, &tio) != 0) return fail(p, "not a terminal"), false;
  ::cfmakeraw(&tio);
  ::cfsetspeed(&tio, speed_of(baud));
  if (::tcsetattr(p.fd, TCSANOW, &tio) != 0) return fail(p, "cannot set raw mode"), false;
  p.timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = index * 2;
  if (p.timer < 0 || ::epoll_ctl(epfd, EPOLL_CTL_ADD, p.fd, &ev) != 0) {
    return fail(p, "cannot watch"), false;
  }
  ev.data.u64 = index * 2 + 1;
  if (::epoll_ctl(epfd, EPOLL_CTL_ADD, p.timer, &ev) != 0) return fail(p, "cannot watch"), false;
  p.held = loaderCommand + "\r";
  pump(p, index);
  return p.phase != Phase::Failed;
}

int usage() {
  std::fprintf(stderr,
               "usage: romwell-floor --image FILE [--baud N] [--loader-command TEXT] "
               "[--prompt C] [--version TEXT] [--timeout SECONDS] DEVICE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Port> ports;
  std::string imagePath;
  int timeoutSeconds = 600;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = arg.rfind("--", 0) == 0;
    if (valued && i + 1 >= argc) return usage();
    if (arg == "--image") {
      imagePath = argv[++i];
    } else if (arg == "--baud") {
      baud = std::atoi(argv[++i]);
    } else if (arg == "--loader-command") {
      loaderCommand = argv[++i];
    } else if (arg == "--prompt") {
      const std::string text = argv[++i];
      if (text.size() != 1) return usage();
      prompt = text[0];
    } else if (arg == "--version") {
      version = argv[++i];
    } else if (arg == "--timeout") {
      timeoutSeconds = std::atoi(argv[++i]);
    } else if (valued) {
      return usage();
    } else {
      ports.emplace_back();
      ports.back().device = arg;
    }
  }
  if (speed_of(baud) == 0) {
    std::fprintf(stderr,
                 "romwell-floor: --baud takes 9600, 19200, 38400, 57600, 115200 or 230400\n");
    return 2;
  }
  if (imagePath.empty() || ports.empty() || timeoutSeconds <= 0) return usage();
  std::ifstream in(imagePath, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", imagePath.c_str());
    return 2;
  }
  image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::uint32_t sum = 0;
  for (const unsigned char c : image) sum += c;
  char line[160];
  std::snprintf(line, sizeof line, "LF 0 %zu %x %s\r", image.size(), sum & 0xffffu,
                version.c_str());
  loadLine = line;
  epfd = ::epoll_create1(EPOLL_CLOEXEC);
  for (std::size_t i = 0; i < ports.size(); ++i) open_port(ports[i], i);

  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const auto busy = [&] {
    return std::any_of(ports.begin(), ports.end(), [](const Port& p) {
      return p.phase != Phase::Done && p.phase != Phase::Failed;
    });
  };
  epoll_event events[64];
  while (busy()) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long left = (start.tv_sec + timeoutSeconds - now.tv_sec) * 1000;
    if (left <= 0) break;
    const int n = ::epoll_wait(epfd, events, 64, static_cast<int>(left));
    if (n < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      const std::size_t index = events[k].data.u64 / 2;
      Port& p = ports[index];
      if (p.fd < 0) continue;
      if (events[k].data.u64 % 2 == 1) {
        std::uint64_t expirations = 0;
        if (::read(p.timer, &expirations, sizeof expirations) > 0) pump(p, index);
      } else {
        if (events[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) on_input(p, index);
        if (p.fd >= 0 && (events[k].events & EPOLLOUT)) pump(p, index);
      }
    }
  }
  int failed = 0;
  for (const Port& p : ports) {
    if (p.phase == Phase::Done) continue;
    ++failed;
    if (p.phase != Phase::Failed) std::fprintf(stderr, "%s: no prompt in time\n", p.device.c_str());
  }
  return failed == 0 ? 0 : 1;
}
