/*
 * Gives tests a pseudo-terminal pair and a thread that plays the device on its master side, while
 * the code under test opens the slave by name. Bytes read from the master are recorded first, then
 * go either to a callback, one line at a time, or to a unit session whose replies return over the
 * same pty. The thread uses the Pty by reference, so the Pty must outlive the PeerUnit.
 */
#include "harness/pty_support.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace romwell::testing_pty {

namespace {
// Raw mode stops the terminal driver from echoing, translating carriage returns or turning control
// bytes into signals, any of which would alter binary data.
void make_raw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
}
}  // namespace

Pty::Pty() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  slave_ = ::ptsname(master_);
  // Holding a slave descriptor of its own keeps the pty up between clients: on Linux, master reads
  // fail with EIO once the last slave is closed.
  keepSlave_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  make_raw(master_);
  make_raw(keepSlave_);
}

Pty::~Pty() {
  if (keepSlave_ >= 0) ::close(keepSlave_);
  closeMaster();
}

void Pty::closeMaster() {
  if (master_ >= 0) ::close(master_);
  // The reset to -1 makes a second call harmless, as when a test closes the master early and the
  // destructor follows.
  master_ = -1;
}

void Pty::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR && errno != EAGAIN) throw std::runtime_error("pty write failed");
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

std::string Pty::read(std::size_t count, std::chrono::milliseconds timeout) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (out.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Less than a millisecond left truncates to 0 and ends the wait, so the result may be shorter
    // than `count`, or empty.
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const auto n = ::read(master_, buffer, std::min(sizeof buffer, count - out.size()));
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string Pty::readUntil(const std::string& text, std::chrono::milliseconds timeout) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
    // One byte at a time, so whatever follows `text` stays in the pty for the next read.
    out += read(1, std::chrono::duration_cast<std::chrono::milliseconds>(
                       end - std::chrono::steady_clock::now()));
  }
  return out;
}

// What the session says goes straight back over the pty; the images it takes are only
// recorded as received bytes.
class PeerUnit::Replies : public unit::UnitEvents {
 public:
  explicit Replies(Pty& pty) : pty_(pty) {}
  void reply(std::string_view bytes) override { pty_.write(std::string(bytes)); }
  void image_started(const unit::LoadCommand&) override {}
  void image_data(const unsigned char*, std::size_t) override {}
  void image_finished(const unit::LoadCommand&, std::uint16_t) override {}
  void rejected_line(std::string_view, std::string_view) override {}

 private:
  Pty& pty_;
};

PeerUnit::PeerUnit(Pty& pty, Answer answer)
    : pty_(pty), answer_(std::move(answer)), thread_([this] { run(); }) {}

PeerUnit::PeerUnit(Pty& pty, unit::UnitBehaviour behaviour)
    : pty_(pty),
      replies_(std::make_unique<Replies>(pty)),
      session_(std::make_unique<unit::UnitSession>(std::move(behaviour), *replies_)),
      thread_([this] { run(); }) {}

PeerUnit::~PeerUnit() {
  // The thread looks at the flag between polls of 20 ms, so an idle peer joins quickly.
  stop_ = true;
  thread_.join();
}

std::string PeerUnit::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Lines may span reads: "ab\rc" calls answer_ with "ab" and keeps "c" in line_ for the next call.
// The carriage return is dropped, a line feed is not, and an empty reply sends nothing.
void PeerUnit::answer_lines(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != '\r') {
      line_.push_back(bytes[i]);
      continue;
    }
    const std::string reply = answer_(line_, ++carriageReturns_);
    line_.clear();
    if (!reply.empty()) pty_.write(reply);
  }
}

void PeerUnit::run() {
  while (!stop_) {
    pollfd p{pty_.masterFd(), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) continue;
    char buffer[4096];
    const auto n = ::read(pty_.masterFd(), buffer, sizeof buffer);
    if (n <= 0) continue;
    {
      // Recorded before any answer goes out, so a test that has seen the reply also finds the
      // bytes in received(). The lock ends before the answer, which may therefore call received()
      // itself.
      std::lock_guard lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    const auto count = static_cast<std::size_t>(n);
    if (session_) {
      session_->feed(reinterpret_cast<const unsigned char*>(buffer), count,
                     std::numeric_limits<std::uint64_t>::max());
    } else {
      answer_lines(buffer, count);
    }
  }
}

unit::UnitBehaviour loader_unit() {
  unit::UnitBehaviour behaviour;
  behaviour.echo = false;
  return behaviour;
}

}  // namespace romwell::testing_pty
