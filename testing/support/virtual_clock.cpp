/*
 * Keeps actions ordered by time and then by sequence number.
 */
#include "testing/virtual_clock.h"

namespace romwell::sim {

void VirtualClock::schedule(std::int64_t at_ms, std::function<void()> action) {
  events_.emplace(std::make_pair(at_ms, sequence_++), std::move(action));
}

std::optional<std::int64_t> VirtualClock::nextEventAt() const {
  if (events_.empty()) return std::nullopt;
  return events_.begin()->first.first;
}

void VirtualClock::advanceTo(std::int64_t to_ms) {
  while (!events_.empty() && events_.begin()->first.first <= to_ms) {
    // Taken out before it runs, so the action may schedule others; those due by to_ms run in this
    // same loop.
    auto node = events_.extract(events_.begin());
    // An overdue action never turns time back.
    if (node.key().first > now_) now_ = node.key().first;
    node.mapped()();
  }
  if (to_ms > now_) now_ = to_ms;
}

}  // namespace romwell::sim
