#include "console/console_desk.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>

#include "port/qt_wait.h"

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
    : options_(options),
      printer_(*this),
      unitOutput_(std::make_unique<UnitOutput>(fileno(options_.out))) {
  if (options_.listener != nullptr) addListener(*options_.listener);
  addListener(printer_);
}
ConsoleDesk::~ConsoleDesk() = default;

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

void ConsoleDesk::requestStop() {
  {
    const std::lock_guard lock(stopMutex_);
    stop_.store(true);
  }
  stopped_.notify_all();
}

void ConsoleDesk::setPortNamer(std::function<std::optional<PortName>(int)> namer) {
  portNamer_ = std::move(namer);
}

std::string ConsoleDesk::portName(int com, const std::string& mention) const {
  const auto name = portNamer_ ? portNamer_(com) : std::nullopt;
  if (!name) return mention;
  const bool by_path = !name->given.empty() && name->given.rfind("COM", 0) != 0 &&
                       name->given.rfind("com", 0) != 0;
  return by_path ? name->given : mention + " (" + name->device + ")";
}

std::string ConsoleDesk::printed(const ShownText& text) const {
  std::string shown;
  for (const auto& piece : text.pieces()) {
    switch (piece.kind) {
      case ShownText::Piece::Kind::Text:
        shown += piece.text;
        break;
      case ShownText::Piece::Kind::Port:
        shown += portNamer_ ? portName(piece.com, piece.mention) : piece.text;
        break;
      case ShownText::Piece::Kind::MenuHint:
        break;  // this program has no menus to point at
    }
  }
  return shown;
}

std::string lines_text(const std::string& prefix, const std::string& text) {
  std::string line = prefix;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      line.push_back('\n');
      line += std::string(prefix.size(), ' ');
    } else {
      line.push_back(c);
    }
  }
  return line;
}

void print_lines(std::FILE* to, const std::string& prefix, const std::string& text) {
  std::fprintf(to, "%s\n", lines_text(prefix, text).c_str());
  std::fflush(to);
}

void ConsoleDesk::say(const std::string& text) {
  if (options_.say) return options_.say(text);
  std::fprintf(options_.err, "%s\n", text.c_str());
  std::fflush(options_.err);
}

bool ConsoleDesk::waitsForEnter() const {
  return !options_.assumeYes && stdin_is_terminal();
}

void ConsoleDesk::print(const RunEvent& event) {
  const bool quiet = options_.quiet;
  std::visit(
      Overloaded{
          [&](const event::MessageShown& e) {
            // A script's own note is no error: quiet shows it only when it waits for Enter.
            if (e.fromScript && quiet && !waitsForEnter()) return;
            say(lines_text("message: ", printed(e.text)));
          },
          [&](const event::StatusShown& e) {
            if (!quiet) say(lines_text("status: ", printed(e.text)));
          },
          [&](const event::UploadStarted& e) {
            if (quiet) return;
            char sum[16];
            std::snprintf(sum, sizeof sum, "%X", static_cast<unsigned>(e.facts.checksum));
            say("upload: " + e.facts.path + ", " + std::to_string(e.facts.size) + " bytes, sum " +
                sum + ", load address " + e.facts.loadAddress);
          },
          [&](const event::UploadFinished& e) {
            if (quiet) return;
            const std::string figures = std::to_string(e.blocksSent) + " of " +
                                        std::to_string(e.blocks) +
                                        " blocks handed to the port";
            say(e.blocksSent == e.blocks ? "upload: all " + figures
                                         : "upload: stopped after " + figures);
          },
          [](const auto&) {},
      },
      event);
}

void ConsoleDesk::showOperatorMessage(const std::string& text) {
  EventDesk::showOperatorMessage(text);
  if (!waitsForEnter()) return;
  std::fprintf(options_.err, "Press Enter to go on.\n");
  std::fflush(options_.err);
  for (int c = std::getchar(); c != '\n' && c != EOF && !quitRequested(); c = std::getchar()) {
  }
}

void ConsoleDesk::setComposedStatus(const ShownText& text) {
  const std::string whole = text.whole();
  if (whole.find_first_not_of(' ') == std::string::npos) return;  // the blank "busy" text
  EventDesk::setComposedStatus(text);
}

void ConsoleDesk::showProgress(const ProgressFacts& facts) {
  uploading_ = true;
  EventDesk::showProgress(facts);
}

void ConsoleDesk::hideProgress() {
  // An upload cut short by a stop request is still what the run was doing when it stopped.
  uploading_ = blocksSent() < blocksTotal() && quitRequested();
  EventDesk::hideProgress();
}

std::string ConsoleDesk::uploadActivity() const {
  if (!uploading_) return {};
  return "during the upload of " + uploadPath() + ": " + std::to_string(blocksSent()) + " of " +
         std::to_string(blocksTotal()) + " blocks had gone out";
}

void ConsoleDesk::processMessages() {
  QCoreApplication::processEvents();
}

void ConsoleDesk::sleepMs(int ms) {
  if (options_.ownThread) {
    // A unit of several or of a station: its owner's requestStop wakes the pause (the owner
    // hears the signals).
    std::unique_lock lock(stopMutex_);
    stopped_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                      [this] { return quitRequested(); });
    return;
  }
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
  // A loader in a thread of its own hears only its owner: the owner takes the signals and
  // stops each of its units, so a unit never ends before its owner knows it is stopping.
  if (options_.ownThread) return stop_.load();
  return quit_requested.load() || stop_.load();
}

void ConsoleDesk::waitForPort(ComPort& port, std::int64_t deadlineMs) {
  if (!quitRequested()) qt_wait_for_port(port, deadlineMs);
}

void ConsoleDesk::showUnitOutput(std::string_view bytes) {
  unitOutput_->write(bytes);
}

void ConsoleDesk::finishUnitOutput() {
  std::fputs(loss_report(unitOutput_->finish(UnitOutput::kFinishGrace)).c_str(), options_.err);
  std::fflush(options_.err);
}

}  // namespace romwell
