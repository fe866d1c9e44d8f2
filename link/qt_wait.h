// The wait that both Qt hosts (the window and the console runner) give the loader: handle
// events until something happens on the port or a deadline passes. No spinning: a nested
// QEventLoop ended by the port's waker or a precise single-shot timer.
#pragma once

#include <cstdint>

#include "link/com_port.h"

namespace romwell {

// Milliseconds of the monotonic clock that the deadlines are given in.
std::int64_t steady_now_ms();

// Handles events until the port wakes the wait or steady_now_ms() reaches deadlineMs. Waits
// may nest (a handler run inside one may wait itself): the inner one hands the port back to
// the outer one when it ends.
void qt_wait_for_port(ComPort& port, std::int64_t deadlineMs);

// Ends the innermost wait in progress at once (e.g. when the program is told to end).
void qt_wake_current_wait();

}  // namespace romwell
