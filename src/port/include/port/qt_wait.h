// The wait that both Qt hosts (the window and the console runner) give the loader: handle
// events until something happens on the port or a deadline passes. No spinning: passes of the
// thread's event dispatcher, as a nested event loop makes them, ended by the port's waker or a
// precise single-shot timer (a wake from a device's or a timer's handler ends the pass without
// waking the thread's loop again).
//
// Waits may nest (a menu handler run inside a script's prompt wait probes the port itself).
// Anything that happens on the port ends every wait in progress, not only the innermost: each
// caller re-checks what it waits for and waits again if need be, so an outer wait never sleeps
// through the answer it was waiting for. The waits in progress are kept per thread: every
// function here acts on the calling thread's waits only (a loader per thread).
#pragma once

#include <cstdint>

#include "core/com_port.h"

namespace romwell {

// Milliseconds of the monotonic clock that the deadlines are given in.
std::int64_t steady_now_ms();

// Handles events until the port wakes the waits or steady_now_ms() reaches deadlineMs. The
// port's waker is set while any wait runs and cleared when the outermost one ends.
void qt_wait_for_port(ComPort& port, std::int64_t deadlineMs);

// Handles the calling thread's pending events, as QCoreApplication::processEvents() does,
// unless they were handled less than `freshUs` microseconds ago (by a wait here or an earlier
// call): then only the events posted to the thread are delivered, and its devices and timers
// are looked at by the next call past that moment or the next wait. A loader that hands over
// blocks back to back is spared a poll of its port for each.
void qt_process_events_unless_fresh(std::int64_t freshUs);

// Ends the calling thread's innermost wait in progress at once.
void qt_wake_current_wait();

// Ends every wait in progress on the calling thread at once (the program has been told to end: nobody should go on
// waiting for the unit).
void qt_wake_all_waits();

}  // namespace romwell
