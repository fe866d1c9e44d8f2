#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness/ser2net_process.h"

namespace romwell::itest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kListenTimeout = 10s;
constexpr char kTcpListenState[] = "0A";

// A TCP port on 127.0.0.1 that nobody uses now: the kernel picks it for a socket bound to
// port 0, which is closed again at once.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// True when the kernel lists a socket listening on 127.0.0.1:port.
bool listening_on(int port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == kTcpListenState) return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> find_ser2net() {
  for (const char* place : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net",
                            "/usr/local/bin/ser2net"}) {
    if (::access(place, X_OK) == 0) return fs::path(place);
  }
  return std::nullopt;
}

Ser2net::Ser2net(const fs::path& folder, const fs::path& program, const fs::path& device,
                 Mode mode)
    : mode_(mode) {
  port_ = free_loopback_port();
  if (port_ == 0) return;
  const fs::path config = folder / "ser2net.yaml";
  // Telnet with the COM port option (or the raw socket) on the loopback address only; the
  // device as a serial port ("local": no modem-line control), the newest client taking over
  // from an old one.
  const char* accepter = mode == Mode::Raw ? "tcp" : "telnet(rfc2217),tcp";
  std::ofstream(config) << "connection: &unit\n"
                        << "  accepter: " << accepter << ",127.0.0.1," << port_ << "\n"
                        << "  connector: serialdev," << device.string() << ",local\n"
                        << "  options:\n"
                        << "    kickolduser: true\n";
  // -n: in the foreground; -u: no UUCP lock files (the test needs no rights for /var/lock).
  child_.emplace(program, std::vector<std::string>{"-n", "-u", "-c", config.string()},
                 folder / "ser2net.err");
  wait_for([&] { return listening_on(port_) || !child_->running(); }, kListenTimeout);
  ready_ = listening_on(port_);
}

std::string Ser2net::url() const {
  if (mode_ == Mode::Raw) return "tcp://127.0.0.1:" + std::to_string(port_);
  return "rfc2217://127.0.0.1:" + std::to_string(port_) + "?ignore-cts";
}

void Ser2net::kill() {
  if (child_) child_->stop(SIGKILL);
}

}  // namespace romwell::itest
