/*
 * Scales the program's waits by one factor from an environment variable. The factor is read and
 * checked on first use and kept for the life of the process; a missing or rejected value leaves it
 * at 1, at which the scaling functions return their input unscaled. Pauses and ticks shrink
 * directly, while waits for a prompt also get a lower bound, in milliseconds or as a number of
 * ticks. The notice tells the user whether the value was taken.
 */
#include "core/test_time_scale.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace romwell {

namespace {

constexpr double kSmallestScale = 0.01;

struct ScaleSetting {
  bool set = false;    // the variable is in the environment
  std::string value;   // as given
  double scale = 1.0;  // 1 unless the value was taken
  bool taken = false;
};

// The static is filled by the first call, so a later change to the environment has no effect.
const ScaleSetting& setting() {
  static const ScaleSetting s = [] {
    ScaleSetting r;
    const char* v = std::getenv(kTestTimeScaleVariable);
    if (v == nullptr) return r;
    r.set = true;
    r.value = v;
    if (const auto scale = parse_test_time_scale(r.value)) {
      r.scale = *scale;
      r.taken = true;
    }
    return r;
  }();
  return s;
}

}  // namespace

std::optional<double> parse_test_time_scale(std::string_view value) {
  // Digits and one point only: no sign, no exponent, no blanks, no "inf" or "nan".
  if (value.empty() || value.size() > 16) return std::nullopt;
  int points = 0;
  for (const char c : value) {
    if (c == '.') {
      ++points;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  // A point needs a digit on both sides: "0.5" passes, ".5" and "5." do not.
  if (points > 1 || value.front() == '.' || value.back() == '.') return std::nullopt;
  double scale = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), scale);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  if (!std::isfinite(scale) || scale < kSmallestScale || scale > 1.0) return std::nullopt;
  return scale;
}

double test_time_scale() {
  return setting().scale;
}

std::string test_time_scale_notice(std::string_view program) {
  const ScaleSetting& s = setting();
  if (!s.set) return {};
  const std::string head = std::string(program) + ": " + kTestTimeScaleVariable + "=" + s.value;
  if (!s.taken) {
    return head + " ignored: this test hook takes a number from 0.01 to 1\n";
  }
  return head + " (a test hook): the loader's fixed pauses and prompt waits are shortened\n";
}

std::int64_t scaled_pause_ms(std::int64_t ms) {
  const double scale = test_time_scale();
  if (ms <= 0 || scale >= 1.0) return ms;
  // Rounds up: 150 ms at 0.25 gives 37.5, so 38. A positive pause stays at least 1 ms and never
  // grows.
  const auto scaled = static_cast<std::int64_t>(std::ceil(static_cast<double>(ms) * scale));
  return scaled < 1 ? 1 : (scaled > ms ? ms : scaled);
}

std::int64_t scaled_tick_us(int tickMs) {
  const std::int64_t us = std::int64_t{tickMs} * 1000;
  const double scale = test_time_scale();
  if (scale >= 1.0) return us;
  const auto scaled = static_cast<std::int64_t>(std::llround(static_cast<double>(us) * scale));
  return scaled < 1 ? 1 : scaled;
}

std::int64_t scaled_prompt_wait_ms(std::int64_t ms) {
  const std::int64_t scaled = scaled_pause_ms(ms);
  if (scaled == ms) return ms;
  // A wait already shorter than the bound keeps its own length as the bound, so scaling cannot
  // lengthen it.
  const std::int64_t floor = ms < kShortestScaledPromptWaitMs ? ms : kShortestScaledPromptWaitMs;
  return scaled > floor ? scaled : floor;
}

int scaled_prompt_ticks(int ticks, std::int64_t tickUs) {
  if (test_time_scale() >= 1.0 || tickUs <= 0) return ticks;
  // Division rounded up, so that this many ticks cover the whole bound. Only a smaller count is
  // raised; the count itself is not scaled.
  const std::int64_t floor_ticks =
      (std::int64_t{kShortestScaledPromptWaitMs} * 1000 + tickUs - 1) / tickUs;
  return ticks >= floor_ticks ? ticks : static_cast<int>(floor_ticks);
}

}  // namespace romwell
