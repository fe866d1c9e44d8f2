#include "port/qt_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace romwell {

namespace {

// A day: longer than any wait of the loader, short enough for a QTimer's int milliseconds.
constexpr std::int64_t kLongestWaitMs = 24 * 3600 * 1000;

// The event loops of the waits in progress, innermost last: one stack per thread, as each
// loader runs in a thread of its own (the desktop's on the GUI thread, each unit of several
// units or of a station on one of its own), so a wake on one loader never ends another's wait.
std::vector<QEventLoop*>& loops() {
  thread_local std::vector<QEventLoop*> stack;
  return stack;
}

std::int64_t steady_now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// When the calling thread last handled all its pending events (steady clock, microseconds).
std::int64_t& events_handled_at_us() {
  thread_local std::int64_t at = std::numeric_limits<std::int64_t>::min() / 2;
  return at;
}

}  // namespace

std::int64_t steady_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void qt_process_events_unless_fresh(std::int64_t freshUs) {
  const std::int64_t now = steady_now_us();
  if (now - events_handled_at_us() < freshUs) {
    QCoreApplication::sendPostedEvents();
    return;
  }
  QCoreApplication::processEvents();
  events_handled_at_us() = steady_now_us();
}

void qt_wake_current_wait() {
  if (!loops().empty()) loops().back()->quit();
}

void qt_wake_all_waits() {
  for (QEventLoop* loop : loops()) loop->quit();
}

void qt_wait_for_port(ComPort& port, std::int64_t deadlineMs) {
  const std::int64_t remaining = deadlineMs - steady_now_ms();
  if (remaining <= 0) return;
  auto& loops = romwell::loops();
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);  // the tick bounds are checked to the millisecond
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  loops.push_back(&loop);
  port.setWaker([] { qt_wake_all_waits(); });
  timer.start(static_cast<int>(std::min(remaining, kLongestWaitMs)));
  loop.exec();
  events_handled_at_us() = steady_now_us();
  loops.erase(std::find(loops.begin(), loops.end(), &loop));
  if (loops.empty()) port.setWaker(nullptr);
}

}  // namespace romwell
