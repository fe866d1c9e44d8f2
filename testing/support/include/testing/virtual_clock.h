// A virtual millisecond clock with a queue of things scheduled to happen at given times.
//
// Nothing moves it but the test desk's sleeps and waits: a 14-second ladder of prompt waits
// runs in microseconds, and every bound on a wait is checked to the millisecond.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace romwell::sim {

class VirtualClock {
 public:
  // Starts off a tick boundary, as a real clock nearly always is.
  explicit VirtualClock(std::int64_t start_ms = 1'000'003) : now_(start_ms) {}

  std::int64_t now() const { return now_; }
  void set(std::int64_t ms) { now_ = ms; }

  // Runs `action` when the clock reaches `at_ms` (at once on the next advance when it is in
  // the past). Actions due at the same time run in the order they were scheduled.
  void schedule(std::int64_t at_ms, std::function<void()> action);
  void scheduleIn(std::int64_t delay_ms, std::function<void()> action) {
    schedule(now_ + delay_ms, std::move(action));
  }
  std::optional<std::int64_t> nextEventAt() const;

  // Moves to `to_ms`, running every action due on the way, each at its own time.
  void advanceTo(std::int64_t to_ms);
  // Runs the actions due now.
  void runDue() { advanceTo(now_); }

 private:
  std::int64_t now_;
  std::uint64_t sequence_ = 0;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> events_;
};

}  // namespace romwell::sim
