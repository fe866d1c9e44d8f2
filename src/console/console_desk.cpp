#include "console/console_desk.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <thread>

#include "port/qt_wait.h"
#include "upload/block_transfer.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#else
#include <QWinEventNotifier>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace romwell {

namespace {

// Without the signal pipe, a pause looks at the stop request this often.
constexpr int kPauseSliceMs = 20;
// How long a slow reader of standard output is waited for at the end of the run.

std::atomic<bool> quit_requested{false};
#ifndef _WIN32
int signal_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int) {
  quit_requested.store(true);
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}
#else
// Set by the console control handler (Ctrl-C, Ctrl-Break, the console closed, logoff,
// shutdown): the first stays set and ends every pause; the second, reset as its notifier
// fires, ends the wait in progress.
HANDLE quit_event = nullptr;
HANDLE wake_event = nullptr;

extern "C" void on_quit_signal(int) {
  quit_requested.store(true);
  if (quit_event != nullptr) ::SetEvent(quit_event);
  if (wake_event != nullptr) ::SetEvent(wake_event);
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      on_quit_signal(0);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends as soon as this returns: give the run the time the system allows
      // (5 s) to close its record and port; it ends the process itself before then.
      on_quit_signal(0);
      ::Sleep(4500);
      return TRUE;
    default:
      return FALSE;
  }
}
#endif

#ifdef _WIN32
// A unit's process stops when its standard input closes: its parent closes it to stop the
// unit, and it closes by itself when the parent is gone.
void stop_when_input_closes() {
  std::thread([] {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    char buffer[64];
    DWORD got = 0;
    while (::ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    on_quit_signal(0);
  }).detach();
}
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
ConsoleDesk::ConsoleDesk(Options options)
    : options_(options), unitOutput_(std::make_unique<UnitOutput>(fileno(options_.out))) {}
ConsoleDesk::~ConsoleDesk() = default;

void ConsoleDesk::stopWhenInputCloses() {
#ifdef _WIN32
  stop_when_input_closes();
#endif
}

void ConsoleDesk::installSignalHandlers() {
#ifndef _WIN32
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    // The notifier ends the wait in progress, so a Ctrl-C is seen at once, not at a deadline.
    auto* notifier =
        new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
      char buffer[16];
      while (::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
      }
      qt_wake_current_wait();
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
#else
  if (quit_event == nullptr) {
    quit_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wake_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake_event != nullptr) {
      // The notifier ends the wait in progress, so a Ctrl-C is seen at once, not at a deadline.
      auto* notifier = new QWinEventNotifier(wake_event, QCoreApplication::instance());
      QObject::connect(notifier, &QWinEventNotifier::activated, [] { qt_wake_current_wait(); });
    }
    ::SetConsoleCtrlHandler(on_console_control, TRUE);
  }
  std::signal(SIGTERM, on_quit_signal);
#endif
}

void ConsoleDesk::requestQuit() {
  quit_requested.store(true);
  qt_wake_current_wait();
}

void ConsoleDesk::setPortNamer(std::function<std::optional<PortName>(int)> namer) {
  portNamer_ = std::move(namer);
}

std::string ConsoleDesk::namePorts(const std::string& text) const {
  if (!portNamer_) return text;
  std::string named;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = text.find("COM", i);
    if (at == std::string::npos) break;
    std::size_t p = at + 3;
    if (text.compare(p, 7, " Port #") == 0) {
      p += 7;
    } else if (p < text.size() && text[p] == ' ') {
      ++p;
    }
    const std::size_t digits = p;
    int n = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9' && n < 100000) {
      n = n * 10 + (text[p++] - '0');
    }
    const auto name = p > digits ? portNamer_(n) : std::nullopt;
    if (!name) {
      named.append(text, i, at + 3 - i);
      i = at + 3;
      continue;
    }
    // A mention already followed by its device in brackets is taken whole.
    std::size_t end = p;
    if (text.compare(p, 2, " (") == 0) {
      const std::size_t close = text.find(')', p);
      if (close != std::string::npos) end = close + 1;
    }
    named.append(text, i, at - i);
    const bool by_path = !name->given.empty() && name->given.rfind("COM", 0) != 0 &&
                         name->given.rfind("com", 0) != 0;
    named += by_path ? name->given : text.substr(at, p - at) + " (" + name->device + ")";
    i = end;
  }
  named.append(text, i, std::string::npos);
  return named;
}

void ConsoleDesk::printLines(const std::string& prefix, const std::string& named_text) {
  const std::string text = namePorts(named_text);
  std::string line = prefix;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      line.push_back('\n');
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
  // This program has no menus to point at.
  static const std::string menu_hint = " Select a COM port from the RS232 Config menu.";
  std::string shown = text;
  if (const auto at = shown.find(menu_hint); at != std::string::npos)
    shown.erase(at, menu_hint.size());
  printLines("message: ", shown);
}

void ConsoleDesk::showOperatorMessage(const std::string& text) {
  if (options_.listener) options_.listener->messageShown(text);
  const bool waits = !options_.assumeYes && stdin_is_terminal();
  // A script's own note is no error: quiet shows it only when it waits for the operator.
  if (options_.quiet && !waits) return;
  printLines("message: ", text);
  if (!waits) return;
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
  steps_ = 0;
  // Whole blocks, then a shorter last one; an empty file still goes through one empty block.
  blocks_ = facts.blocks + (facts.size % kBlockSize != 0 || facts.size == 0 ? 1 : 0);
  uploading_ = true;
  uploadPath_ = facts.path;
  if (options_.listener) options_.listener->transferStarted(facts);
  if (options_.quiet) return;
  std::fprintf(options_.err, "upload: %s, %d bytes, sum %X, load address %s\n", facts.path.c_str(),
               static_cast<int>(facts.size), static_cast<unsigned>(facts.checksum),
               facts.loadAddress.c_str());
  std::fflush(options_.err);
}

void ConsoleDesk::stepProgress() {
  ++steps_;
  if (options_.listener) options_.listener->blockSent();
}

void ConsoleDesk::hideProgress() {
  // An upload cut short by a stop request is still what the run was doing when it stopped.
  uploading_ = steps_ < blocks_ && quitRequested();
  if (options_.listener) options_.listener->transferEnded();
  if (options_.quiet) return;
  if (steps_ == blocks_) {
    std::fprintf(options_.err, "upload: all %d of %d blocks handed to the port\n", steps_, blocks_);
  } else {
    std::fprintf(options_.err, "upload: stopped after %d of %d blocks handed to the port\n", steps_,
                 blocks_);
  }
  std::fflush(options_.err);
}

std::string ConsoleDesk::uploadActivity() const {
  if (!uploading_) return {};
  return "during the upload of " + uploadPath_ + ": " + std::to_string(steps_) + " of " +
         std::to_string(blocks_) + " blocks had gone out";
}

void ConsoleDesk::processMessages() {
  QCoreApplication::processEvents();
}

void ConsoleDesk::sleepMs(int ms) {
  // A pause ends early when the run is told to stop: the signal's byte in the pipe wakes it.
  const std::int64_t deadline = steady_now_ms() + ms;
  for (std::int64_t left = ms; left > 0 && !quitRequested(); left = deadline - steady_now_ms()) {
#ifndef _WIN32
    if (signal_pipe[0] >= 0) {
      pollfd wake{signal_pipe[0], POLLIN, 0};
      ::poll(&wake, 1, static_cast<int>(std::min<std::int64_t>(left, INT32_MAX)));
      continue;
    }
#else
    if (quit_event != nullptr) {
      ::WaitForSingleObject(quit_event,
                            static_cast<DWORD>(std::min<std::int64_t>(left, 0x7fffffff)));
      continue;
    }
#endif
    QThread::msleep(static_cast<unsigned long>(std::min<std::int64_t>(left, kPauseSliceMs)));
  }
}

std::int64_t ConsoleDesk::nowMs() const {
  return steady_now_ms();
}

bool ConsoleDesk::quitRequested() const {
  return quit_requested.load();
}

void ConsoleDesk::waitForPort(ComPort& port, std::int64_t deadlineMs) {
  if (!quitRequested()) qt_wait_for_port(port, deadlineMs);
}

void ConsoleDesk::waitStarting(WaitKind kind, const std::string& what, std::int64_t ms) {
  if (options_.listener) options_.listener->waitStarting(kind, what, ms);
}

void ConsoleDesk::waitEnded() {
  if (options_.listener) options_.listener->waitEnded();
}

void ConsoleDesk::blockHandedOver(std::string_view bytes) {
  if (options_.listener) options_.listener->blockHandedOver(bytes);
}

void ConsoleDesk::uploadEnded(bool complete) {
  if (options_.listener) options_.listener->uploadEnded(complete);
}

void ConsoleDesk::showUnitOutput(std::string_view bytes) {
  unitOutput_->write(bytes);
}

void ConsoleDesk::finishUnitOutput() {
  std::fputs(loss_report(unitOutput_->finish(UnitOutput::kFinishGrace)).c_str(), options_.err);
  std::fflush(options_.err);
}

}  // namespace romwell
