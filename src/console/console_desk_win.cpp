// The stop signals on Windows: the console control handler (Ctrl-C, Ctrl-Break, the console
// closed, logoff, shutdown) and SIGTERM set two events, one that ends every pause and one that
// wakes the event loop's wait in progress.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <QCoreApplication>
#include <QWinEventNotifier>
#include <algorithm>
#include <csignal>
#include <cstdint>

#include "port/qt_wait.h"
#include "quit_signal.h"

namespace romwell::quit_signal {

namespace {

// The first stays set and ends every pause; the second, reset as its notifier fires, ends the
// wait in progress.
HANDLE quit_event = nullptr;
HANDLE wake_event = nullptr;

extern "C" void on_quit_signal(int) {
  requested.store(true);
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

}  // namespace

void install() {
  if (quit_event == nullptr) {
    quit_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wake_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake_event != nullptr) {
      // The notifier ends the wait in progress, so a Ctrl-C is seen at once, not at a deadline.
      auto* notifier = new QWinEventNotifier(wake_event, QCoreApplication::instance());
      QObject::connect(notifier, &QWinEventNotifier::activated, [] {
        qt_wake_current_wait();
        tell_listeners();
      });
    }
    ::SetConsoleCtrlHandler(on_console_control, TRUE);
  }
  std::signal(SIGTERM, on_quit_signal);
}

bool wait(std::int64_t ms) {
  if (quit_event == nullptr) return false;
  ::WaitForSingleObject(quit_event, static_cast<DWORD>(std::min<std::int64_t>(ms, 0x7fffffff)));
  return true;
}

}  // namespace romwell::quit_signal
