// The stop signals a console program hears (Ctrl-C, a closed terminal or console, SIGTERM),
// each system's own way: console_desk_posix.cpp, console_desk_win.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace romwell::quit_signal {

// Set by a stop signal (or ConsoleDesk::requestQuit), and set for good.
extern std::atomic<bool> requested;

// Installs the handlers, and what ends the event loop's wait in progress when a signal comes.
// Once per process; again does nothing more.
void install();

// Calls every function given to on_signal, on the main thread's event loop (whichever loop
// runs there, a dialog's own included), once a stop signal has come.
void tell_listeners();

// Waits up to `ms` for a stop signal. False at once when there is nothing to wait on (install()
// has not run or could not).
bool wait(std::int64_t ms);

}  // namespace romwell::quit_signal
