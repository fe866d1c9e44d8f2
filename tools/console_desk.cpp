/*
 * Puts the loader's messages, status and upload figures on text streams, telling the listener
 * first and printing afterwards. A request to quit is one flag for the whole process, set by a
 * signal or by `requestQuit()` and never cleared here, so every desk sees it from then on. The
 * flag alone would not end a wait in progress, so both ways also wake it; under POSIX the signal
 * handler does that through a pipe watched by the event loop.
 */
#include "tools/console_desk.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <atomic>
#include <csignal>

#include "link/qt_wait.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace romwell {

namespace {

std::atomic<bool> quit_requested{false};
#ifndef _WIN32
// -1 means not made yet; `installSignalHandlers` tests it, so a second call does not make a second
// pipe and notifier.
int signal_pipe[2] = {-1, -1};

// A signal handler may do very little, so it only sets the flag and writes one byte; the waking is
// left to the notifier. The flag comes first, so whoever the byte wakes already finds it set.
extern "C" void on_quit_signal(int) {
  quit_requested.store(true);
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}
#else
extern "C" void on_quit_signal(int) { quit_requested.store(true); }
#endif

bool stdin_is_terminal() {
#ifndef _WIN32
  return ::isatty(STDIN_FILENO) != 0;
#else
  return false;
#endif
}

}  // namespace

ConsoleDesk::ConsoleDesk() : ConsoleDesk(Options{}) {}
ConsoleDesk::ConsoleDesk(Options options) : options_(options) {}

void ConsoleDesk::installSignalHandlers() {
#ifndef _WIN32
  // Non-blocking at both ends: a full pipe cannot hang the signal handler, and the reading loop
  // below ends when the pipe is empty. Close-on-exec keeps the pipe out of programs started later.
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    // The notifier ends the wait in progress, so a Ctrl-C is seen at once, not at a deadline.
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read,
                                         QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
      char buffer[16];
      // Empties the pipe, because the notifier would fire again for as long as bytes were left in
      // it.
      while (::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
      }
      qt_wake_current_wait();
    });
  }
  // The braces leave `sa_flags` at zero, without `SA_RESTART`, so a signal breaks off a blocked
  // read and the wait for Enter can end.
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
#else
  std::signal(SIGINT, on_quit_signal);
  std::signal(SIGTERM, on_quit_signal);
#endif
}

void ConsoleDesk::requestQuit() {
  quit_requested.store(true);
  qt_wake_current_wait();
}

void ConsoleDesk::printLines(const std::string& prefix, const std::string& text) {
  std::string line = prefix;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      line.push_back('\n');
      // Indents further lines to the width of the prefix: after "message: " they start nine blanks
      // in.
      line += std::string(prefix.size(), ' ');
    } else {
      line.push_back(c);
    }
  }
  std::fprintf(options_.err, "%s\n", line.c_str());
  std::fflush(options_.err);
}

void ConsoleDesk::showMessage(const std::string& text) {
  if (options_.listener) options_.listener->messageShown(text);
  printLines("message: ", text);
}

void ConsoleDesk::showOperatorMessage(const std::string& text) {
  if (options_.listener) options_.listener->messageShown(text);
  printLines("message: ", text);
  // Without a terminal nobody could press Enter, so the script goes straight on.
  if (options_.assumeYes || !stdin_is_terminal()) return;
  std::fprintf(options_.err, "Press Enter to go on.\n");
  std::fflush(options_.err);
  for (int c = std::getchar(); c != '\n' && c != EOF && !quitRequested(); c = std::getchar()) {
  }
}

void ConsoleDesk::setStatusText(const std::string& text) {
  if (text.find_first_not_of(' ') == std::string::npos) return;  // the blank "busy" text
  if (options_.listener) options_.listener->statusShown(text);
  if (options_.quiet) return;
  printLines("status: ", text);
}

void ConsoleDesk::showProgress(const ProgressFacts& facts) {
  // Each upload counts from zero. Steps are counted even when quiet, and `hideProgress` prints the
  // sum.
  steps_ = 0;
  blocks_ = facts.blocks;
  if (options_.listener) options_.listener->transferStarted(facts);
  if (options_.quiet) return;
  std::fprintf(options_.err, "upload: %s, %d bytes, sum %X, load address %s\n",
               facts.path.c_str(), static_cast<int>(facts.size),
               static_cast<unsigned>(facts.checksum), facts.loadAddress.c_str());
  std::fflush(options_.err);
}

void ConsoleDesk::stepProgress() {
  ++steps_;
  if (options_.listener) options_.listener->blockSent();
}

void ConsoleDesk::hideProgress() {
  if (options_.listener) options_.listener->transferEnded();
  if (options_.quiet) return;
  std::fprintf(options_.err, "upload: %d block(s) sent\n", steps_);
  std::fflush(options_.err);
}

void ConsoleDesk::processMessages() { QCoreApplication::processEvents(); }

void ConsoleDesk::sleepMs(int ms) {
  // Zero or less returns at once; a negative number cast to unsigned would become an enormous
  // sleep.
  if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
}

std::int64_t ConsoleDesk::nowMs() const { return steady_now_ms(); }

bool ConsoleDesk::quitRequested() const { return quit_requested.load(); }

void ConsoleDesk::waitForPort(ComPort& port, std::int64_t deadlineMs) {
  // Once a quit is requested no new wait begins, so the caller gets back to its own check without
  // delay.
  if (!quitRequested()) qt_wait_for_port(port, deadlineMs);
}

void ConsoleDesk::waitStarting(WaitKind kind, const std::string& what, std::int64_t ms) {
  if (options_.listener) options_.listener->waitStarting(kind, what, ms);
}

void ConsoleDesk::uploadEnded(bool complete) {
  if (options_.listener) options_.listener->uploadEnded(complete);
}

void ConsoleDesk::showUnitOutput(std::string_view bytes) {
  // Written by length, since the bytes may include zeros and need not end in one. The flush brings
  // out a prompt that has no line end.
  std::fwrite(bytes.data(), 1, bytes.size(), options_.out);
  std::fflush(options_.out);
}

}  // namespace romwell
