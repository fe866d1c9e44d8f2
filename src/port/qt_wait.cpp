#include "port/qt_wait.h"

#include <QAbstractEventDispatcher>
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

// One wait in progress, and where the event dispatcher's pass that serves it stands.
//
// A wake sets the wait's flag; the wait ends once the dispatcher's pass returns. A pass that is
// still before its poll (delivering posted events) would go on to block, so it must be
// interrupted, at the cost of a wake-up of the thread's own loop (a write, a read and one more
// poll). A pass that has got past the moment it would block (its aboutToBlock() was emitted)
// returns once it has handed out what woke it: a wake from a device's or a timer's handler, the
// most frequent (each block of an upload), needs no interrupt. Where it stands is known only
// for a pass that ran no other pass inside it; any doubt interrupts, as a quit of a nested
// event loop always does.
struct Wait {
  QEventLoop* loop = nullptr;  // a wait on another dispatcher than Qt's own: its nested loop
  bool woken = false;
  bool passStarted = false;  // the pass's awake() was seen
  bool pastBlock = false;    // and its aboutToBlock(), with no other pass in between
  bool nested = false;       // another pass ran inside it: where it stands is not known
};

// The waits in progress, innermost last: one stack per thread, as each loader runs in a thread
// of its own (the desktop's on the GUI thread, each unit of several units or of a station on
// one of its own), so a wake on one loader never ends another's wait.
std::vector<Wait*>& waits() {
  thread_local std::vector<Wait*> stack;
  return stack;
}

void on_pass_awake() {
  for (Wait* wait : waits()) {
    if (wait->passStarted) {
      wait->nested = true;
    } else {
      wait->passStarted = true;
    }
  }
}

void on_pass_about_to_block() {
  auto& stack = waits();
  if (stack.empty()) return;
  Wait* inner = stack.back();
  if (inner->passStarted && !inner->nested) inner->pastBlock = true;
}

// Hears where the calling thread's dispatcher stands, once per thread.
void follow_dispatcher(QAbstractEventDispatcher* dispatcher) {
  thread_local QAbstractEventDispatcher* followed = nullptr;
  if (dispatcher == followed) return;
  followed = dispatcher;
  QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &on_pass_awake);
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &on_pass_about_to_block);
}

// Ends the waits given, interrupting the dispatcher's pass unless each one's pass returns by
// itself.
void wake(Wait* const* first, Wait* const* last) {
  bool interrupt = false;
  for (; first != last; ++first) {
    Wait* wait = *first;
    wait->woken = true;
    if (wait->loop != nullptr) {
      wait->loop->quit();
    } else if (!wait->pastBlock || wait->nested) {
      interrupt = true;
    }
  }
  if (!interrupt) return;
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    dispatcher->interrupt();
  }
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
  auto& stack = waits();
  if (!stack.empty()) wake(&stack.back(), &stack.back() + 1);
}

void qt_wake_all_waits() {
  auto& stack = waits();
  if (!stack.empty()) wake(stack.data(), stack.data() + stack.size());
}

void qt_wait_for_port(ComPort& port, std::int64_t deadlineMs) {
  const std::int64_t remaining = deadlineMs - steady_now_ms();
  if (remaining <= 0) return;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) {
    // A thread Qt did not start has no dispatcher until an event loop makes one.
    const QEventLoop makesOne;
    dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) return;
  }
  follow_dispatcher(dispatcher);
  auto& stack = waits();
  Wait wait;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);  // the tick bounds are checked to the millisecond
  Wait* const self = &wait;
  QObject::connect(&timer, &QTimer::timeout, [self] { wake(&self, &self + 1); });
  stack.push_back(&wait);
  port.setWaker([] { qt_wake_all_waits(); });
  timer.start(static_cast<int>(std::min(remaining, kLongestWaitMs)));
  if (dispatcher->inherits("QEventDispatcherUNIX")) {
    // As QEventLoop::exec does, a pass at a time; each starts afresh.
    while (!wait.woken) {
      wait.passStarted = false;
      wait.pastBlock = false;
      wait.nested = false;
      dispatcher->processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::EventLoopExec);
    }
  } else {
    // The glib and Windows dispatchers interrupt every woken pass anyway: a nested loop, which
    // a wake quits, as it always did there.
    QEventLoop loop;
    wait.loop = &loop;
    if (!wait.woken) loop.exec();
  }
  events_handled_at_us() = steady_now_us();
  stack.erase(std::find(stack.begin(), stack.end(), &wait));
  if (stack.empty()) port.setWaker(nullptr);
}

}  // namespace romwell
