// romwell-unit: a virtual target unit on a pseudo-terminal, for rehearsing loader scripts and
// for the integration tests. The protocol lives in UnitSession; this file owns the event loop:
// when to read (line speed, held reads, a unit that stops reading), the replies, the image
// lines on standard output and the signals that end the run.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "unit_options.h"
#include "romwell_unit_posix.h"
#include "unit/romwell_unit_session.h"

namespace romwell::unit {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadSize = 64 * 1024;
// Replies nobody reads pile up in the pty; beyond this they are dropped.
constexpr std::size_t kMaxPendingReplies = 64 * 1024;
// How long to wait before reading again after the pty reported that nobody is there.
constexpr milliseconds kNoPeerBackoff{100};
// With a line speed, the unit reads in slices of a hundredth of a second and lets at most a
// tenth of a second of unused speed build up.
constexpr std::uint64_t kRateSlicesPerSecond = 100;
constexpr std::uint64_t kRateBurstPerSecond = 10;

class VirtualUnit final : public UnitEvents {
 public:
  VirtualUnit(const UnitOptions& options, PseudoTerminal& pty, ImageStore* store, int signal_fd)
      : options_(options),
        pty_(pty),
        store_(store),
        signal_fd_(signal_fd),
        session_(std::in_place, options.behaviour, *this),
        buffer_(kReadSize) {
    if (options_.rate > 0) {
      slice_ = std::max<double>(1, static_cast<double>(options_.rate / kRateSlicesPerSecond));
      burst_ = std::max<double>(slice_, static_cast<double>(options_.rate / kRateBurstPerSecond));
      tokens_ = slice_;
    }
    last_refill_ = Clock::now();
  }

  // Runs until a signal arrives; returns the signal's number, or -1 when waiting failed.
  int run();

  void reply(std::string_view bytes) override;
  void image_started(const LoadCommand& command) override;
  void image_data(const unsigned char* data, std::size_t n) override;
  void image_finished(const LoadCommand& command, std::uint16_t received_sum) override;
  void rejected_line(std::string_view line, std::string_view reason) override;

  // Another unit behind the same terminal: in command mode, with the next serial number.
  void swap() {
    abandon_unfinished_image();
    UnitBehaviour behaviour = options_.behaviour;
    if (!options_.serials.empty()) {
      swaps_ = std::min(swaps_ + 1, options_.serials.size() - 1);
      behaviour.serial = options_.serials[swaps_];
    }
    session_.emplace(behaviour, *this);
    pending_begin_ = pending_end_ = 0;
    note("swapped for another unit" +
         (behaviour.serial ? " (serial " + *behaviour.serial + ")" : std::string()));
  }

  void abandon_unfinished_image() {
    if (!session_->receiving_image()) return;
    note("ending inside an image: " + std::to_string(session_->image_received()) + " of " +
         std::to_string(session_->image_size()) + " bytes received");
    if (store_ != nullptr) store_->abandon(session_->image_received(), session_->image_size());
  }

 private:
  std::uint64_t data_budget() const;
  bool stopped() const {
    return options_.stop_after && session_->receiving_image() && data_total_ >= *options_.stop_after;
  }
  void refill_tokens(Clock::time_point now);
  void feed_pending();
  void read_pty();
  void flush_replies();

  const UnitOptions& options_;
  PseudoTerminal& pty_;
  ImageStore* store_;
  int signal_fd_;
  std::optional<UnitSession> session_;  // always engaged; a swap makes a new one
  std::size_t swaps_ = 0;  // index of the serial number in use
  std::vector<unsigned char> buffer_;
  std::size_t pending_begin_ = 0;
  std::size_t pending_end_ = 0;
  std::string replies_;
  bool replies_dropped_ = false;
  std::uint64_t data_total_ = 0;
  std::uint64_t image_received_ = 0;
  // When the image's first and last data bytes were taken: the transfer's own time, without
  // the pauses around it.
  Clock::time_point first_data_{};
  Clock::time_point last_data_{};
  std::uint64_t images_ = 0;
  Clock::time_point hold_until_{};
  Clock::time_point no_peer_until_{};
  bool no_peer_noted_ = false;
  double slice_ = 0;
  double burst_ = 0;
  double tokens_ = 0;
  Clock::time_point last_refill_;
};

std::uint64_t VirtualUnit::data_budget() const {
  std::uint64_t budget = UINT64_MAX;
  if (options_.hold_ms > 0) {
    const std::uint64_t into_block =
        session_->receiving_image() ? session_->image_received() % kHoldEvery : 0;
    budget = kHoldEvery - into_block;
  }
  if (options_.stop_after) {
    budget = std::min(budget, *options_.stop_after - std::min(*options_.stop_after, data_total_));
  }
  return budget;
}

void VirtualUnit::refill_tokens(Clock::time_point now) {
  if (options_.rate == 0) return;
  const double seconds = std::chrono::duration<double>(now - last_refill_).count();
  tokens_ = std::min(burst_, tokens_ + seconds * static_cast<double>(options_.rate));
  last_refill_ = now;
}

void VirtualUnit::feed_pending() {
  const std::size_t taken =
      session_->feed(buffer_.data() + pending_begin_, pending_end_ - pending_begin_, data_budget());
  pending_begin_ += taken;
  if (pending_begin_ == pending_end_) pending_begin_ = pending_end_ = 0;
}

void VirtualUnit::read_pty() {
  std::size_t limit = buffer_.size();
  // While image data comes in, read no further than the unit will take now: what it leaves
  // unread stays pending on the tool's side, as it would behind a held CTS line.
  if (session_->receiving_image()) {
    limit = static_cast<std::size_t>(std::min<std::uint64_t>(limit, data_budget()));
  }
  if (options_.rate > 0) limit = std::min(limit, static_cast<std::size_t>(tokens_));
  if (limit == 0) return;
  const ssize_t n = ::read(pty_.master(), buffer_.data(), limit);
  if (n > 0) {
    pending_begin_ = 0;
    pending_end_ = static_cast<std::size_t>(n);
    if (options_.rate > 0) tokens_ -= static_cast<double>(n);
    no_peer_noted_ = false;
    return;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // EIO (or end of file): nobody holds the other side. Wait for the tool to come back.
  if (!no_peer_noted_) {
    note("the pseudo-terminal reports no peer; waiting");
    no_peer_noted_ = true;
  }
  no_peer_until_ = Clock::now() + kNoPeerBackoff;
}

void VirtualUnit::flush_replies() {
  while (!replies_.empty()) {
    const ssize_t n = ::write(pty_.master(), replies_.data(), replies_.size());
    if (n > 0) {
      replies_.erase(0, static_cast<std::size_t>(n));
      replies_dropped_ = false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Full: poll says when to go on. No peer: try again after a pause.
      if (n < 0 && errno == EIO) no_peer_until_ = Clock::now() + kNoPeerBackoff;
      return;
    }
  }
}

int VirtualUnit::run() {
  for (;;) {
    const auto now = Clock::now();
    refill_tokens(now);
    flush_replies();
    if (now >= hold_until_ && !stopped() && pending_begin_ < pending_end_) feed_pending();
    // Feeding may just have started a hold.
    const bool holding = now < hold_until_;
    pty_.hold_input(holding || stopped());

    const bool has_pending = pending_begin_ < pending_end_;
    const bool rate_allows = options_.rate == 0 || tokens_ >= slice_;
    const bool no_peer = now < no_peer_until_;
    const bool wants_read = !holding && !stopped() && !has_pending && rate_allows && !no_peer;

    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {-1, 0, 0}};
    if (wants_read) fds[1].events |= POLLIN;
    if (!replies_.empty() && !no_peer) fds[1].events |= POLLOUT;
    if (fds[1].events != 0) fds[1].fd = pty_.master();

    // Sleep until the next moment something changes by itself.
    std::optional<Clock::time_point> wake;
    auto wake_at = [&](Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
    if (holding) wake_at(hold_until_);
    if (no_peer) wake_at(no_peer_until_);
    if (!holding && !stopped() && has_pending) wake_at(now);
    if (options_.rate > 0 && !rate_allows) {
      const double seconds = (slice_ - tokens_) / static_cast<double>(options_.rate);
      wake_at(now +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    }
    int timeout = -1;
    if (wake) {
      const auto wait = std::chrono::ceil<milliseconds>(*wake - now).count();
      timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
    }

    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      note(std::string("cannot wait for input: ") + std::strerror(errno));
      return -1;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGUSR1) return static_cast<int>(info.ssi_signo);
        swap();
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (wants_read) read_pty();
    }
  }
}

void VirtualUnit::reply(std::string_view bytes) {
  if (replies_.size() + bytes.size() > kMaxPendingReplies) {
    if (!replies_dropped_) note("nobody reads the replies; dropping them");
    replies_dropped_ = true;
    return;
  }
  replies_.append(bytes);
  // Written at once, so that a reply is on its way before any later image line is printed.
  flush_replies();
}

void VirtualUnit::image_started(const LoadCommand& command) {
  note("receiving " + std::to_string(command.size) + " bytes for address " +
       printable(command.address));
  image_received_ = 0;
  if (store_ != nullptr) store_->begin();
}

void VirtualUnit::image_data(const unsigned char* data, std::size_t n) {
  last_data_ = Clock::now();
  if (image_received_ == 0) first_data_ = last_data_;
  data_total_ += n;
  image_received_ += n;
  if (store_ != nullptr) store_->write(data, n);
  // The budget ends each feed at a block boundary. The hold starts here, before anything the
  // rest of the image causes (its line on standard output) can be seen.
  if (options_.hold_ms > 0 && image_received_ % kHoldEvery == 0) {
    hold_until_ = Clock::now() + milliseconds(options_.hold_ms);
    pty_.hold_input(true);
  }
}

void VirtualUnit::image_finished(const LoadCommand& command, std::uint16_t received_sum) {
  ++images_;
  // Stored first: whoever reads the line finds the file complete under its final name.
  if (store_ != nullptr) store_->finish();
  const bool ok = received_sum == command.sum;
  char sum[8];
  std::snprintf(sum, sizeof sum, "%x", static_cast<unsigned>(command.sum));
  const std::string line = "image address=" + printable(command.address) +
                           " size=" + std::to_string(command.size) + " sum=" + sum +
                           " version=" + printable(command.version) + (ok ? " OK" : " BAD") + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (command.size > 0) {
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(last_data_ -
                                                                            first_data_);
    note("image " + std::to_string(images_) + ": first to last data byte in " +
         std::to_string(took.count()) + " us");
  }
  if (!ok) {
    char got[8];
    std::snprintf(got, sizeof got, "%x", static_cast<unsigned>(received_sum));
    note("image " + std::to_string(images_) + ": announced sum " + sum +
         ", the bytes received sum to " + got);
  }
}

void VirtualUnit::rejected_line(std::string_view line, std::string_view reason) {
  note("ignored the line \"" + printable(line) + "\": " + std::string(reason));
}

const char* signal_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

int run_unit(const UnitOptions& options) {
  // The ending signals are taken through a descriptor, so nothing runs in a handler.
  sigset_t ending;
  sigemptyset(&ending);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&ending, s);
  if (::sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) {
    note(std::string("cannot block signals: ") + std::strerror(errno));
    return 1;
  }
  // A reader of standard output that goes away must not end the unit.
  ::signal(SIGPIPE, SIG_IGN);
  const int signal_fd = ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd < 0) {
    note(std::string("cannot watch signals: ") + std::strerror(errno));
    return 1;
  }

  std::string error;
  std::optional<ImageStore> store;
  if (options.store_dir) {
    store.emplace();
    if (!store->open(*options.store_dir, error)) {
      note(error);
      return 1;
    }
  }
  PseudoTerminal pty;
  if (!pty.open(error)) {
    note(error);
    return 1;
  }
  DeviceLink link;
  if (!link.create(options.link, pty.device(), error)) {
    note(error);
    return 1;
  }
  note("ready: " + options.link + " -> " + pty.device());

  VirtualUnit unit(options, pty, store ? &*store : nullptr, signal_fd);
  const int signal_number = unit.run();
  if (signal_number > 0) note(std::string("ending on ") + signal_name(signal_number));
  unit.abandon_unfinished_image();
  link.remove();
  ::close(signal_fd);
  return signal_number > 0 ? 0 : 1;
}

}  // namespace
}  // namespace romwell::unit

int main(int argc, char** argv) {
  using namespace romwell::unit;
  UnitOptions options;
  std::string error;
  switch (parse_options(argc, argv, options, error)) {
    case ParseOutcome::kHelp: {
      const std::string usage = usage_text();
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return 0;
    }
    case ParseOutcome::kVersion: {
      const std::string version = version_text();
      std::fwrite(version.data(), 1, version.size(), stdout);
      return 0;
    }
    case ParseOutcome::kCompletionTable: {
      const std::string table = completion_table_text();
      std::fwrite(table.data(), 1, table.size(), stdout);
      return 0;
    }
    case ParseOutcome::kBad: {
      note(error);
      std::fputs("Try 'romwell-unit --help'.\n", stderr);
      return 2;
    }
    case ParseOutcome::kRun:
      break;
  }
  return run_unit(options);
}
