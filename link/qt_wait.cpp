/*
 * Each wait runs its own event loop and pushes a waker on a shared stack, through which the port
 * or qt_wake_current_wait ends the innermost wait.
 */
#include "link/qt_wait.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

namespace romwell {

std::int64_t steady_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
// The wakers of the waits in progress, innermost last. Waits run on the GUI thread only.
std::vector<ComPort::Waker>& wakers() {
  static std::vector<ComPort::Waker> stack;
  return stack;
}
}  // namespace

void qt_wake_current_wait() {
  if (!wakers().empty()) wakers().back()();
}

void qt_wait_for_port(ComPort& port, std::int64_t deadlineMs) {
  const std::int64_t remaining = deadlineMs - steady_now_ms();
  if (remaining <= 0) return;
  auto& wakers = romwell::wakers();
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  wakers.emplace_back([&loop] { loop.quit(); });
  port.setWaker(wakers.back());
  // Start takes an int, so a longer wait is cut to 86400000 ms and returns before its deadline.
  timer.start(static_cast<int>(std::min<std::int64_t>(remaining, 24 * 3600 * 1000)));
  loop.exec();
  // The waker refers to the local loop, so the stack and the port must both drop it before this
  // returns.
  wakers.pop_back();
  port.setWaker(wakers.empty() ? ComPort::Waker{} : wakers.back());
}

}  // namespace romwell
