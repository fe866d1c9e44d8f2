// The stop signals on POSIX systems: the handler writes a byte to a pipe, which wakes the wait
// in progress and a pause.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <csignal>
#include <cstdint>

#include "port/qt_wait.h"
#include "quit_signal.h"

namespace romwell::quit_signal {

namespace {

int signal_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
  requested.store(true);
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}

}  // namespace

void install() {
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    // The notifier ends the wait in progress, so a Ctrl-C is seen at once, not at a deadline.
    auto* notifier =
        new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
      char buffer[16];
      while (::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
      }
      qt_wake_current_wait();
      tell_listeners();
    });
  }
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A closed terminal or a logged-out session ends a run as SIGTERM does: stopped, recorded.
  ::sigaction(SIGHUP, &action, nullptr);
  // A reader of our output that goes away is no reason to end the run: writes then fail with
  // EPIPE and the echo stops.
  ::signal(SIGPIPE, SIG_IGN);
}

bool wait(std::int64_t ms) {
  if (signal_pipe[0] < 0) return false;
  pollfd wake{signal_pipe[0], POLLIN, 0};
  ::poll(&wake, 1, static_cast<int>(std::min<std::int64_t>(ms, INT32_MAX)));
  return true;
}

}  // namespace romwell::quit_signal
