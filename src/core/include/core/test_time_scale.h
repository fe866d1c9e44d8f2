// A test hook: the loader's own fixed pauses and tick waits, shortened for the tests.
//
// The tests run the real programs against units on pseudo-terminals, where the script
// language's fixed pauses (the settle pause after an upload, the _TC ladder's pauses and prompt
// waits, _DY, the pauses around an upload) are most of a run's time. A test that is not about
// how long those last sets
//
//   ROMWELL_TEST_TIME_SCALE=0.1
//
// in the program's environment: each such pause and each tick of a prompt wait then lasts that
// fraction of its length, though a prompt wait still gives the unit at least
// kShortestScaledPromptWaitMs (a unit on a busy machine answers in time, as it would at the
// real lengths). What the line itself takes is never scaled: the bytes' pacing, the
// CTS wait and the drain wait, the unit's own time. Nor is what a run reports: waits are
// announced, and limits named in messages, at their script's lengths.
//
// Only a number from 0.01 to 1 (a decimal with a point, as "0.1") turns it on; any other value
// is ignored and says so. A program whose hook is on says so on standard error as it starts,
// so it is never on unnoticed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace romwell {

inline constexpr char kTestTimeScaleVariable[] = "ROMWELL_TEST_TIME_SCALE";
inline constexpr int kShortestScaledPromptWaitMs = 250;

// The scale a value of the variable asks for, or nothing when the value is not a number from
// 0.01 to 1.
std::optional<double> parse_test_time_scale(std::string_view value);

// The scale of this process: read from the environment once, at its first use (each program
// asks for it as it starts); 1 when the variable is unset or its value is refused.
double test_time_scale();

// What a program says of the hook as it starts: nothing when the variable is unset, else one
// line (that the hook is on, or that its value was ignored).
std::string test_time_scale_notice(std::string_view program);

// `ms` of a fixed pause at this process's scale: never longer, at least 1 ms when `ms` is.
std::int64_t scaled_pause_ms(std::int64_t ms);

// The length of one tick of a prompt wait in microseconds (55 ms unscaled).
std::int64_t scaled_tick_us(int tickMs);

// A wait of `ms` for a unit's answer at this process's scale: `ms` unscaled, else scaled but
// at least kShortestScaledPromptWaitMs (never longer than `ms`).
std::int64_t scaled_prompt_wait_ms(std::int64_t ms);

// The ticks of `tickUs` microseconds a prompt wait of `ticks` ticks lasts at this process's
// scale: `ticks` unscaled, else at least kShortestScaledPromptWaitMs.
int scaled_prompt_ticks(int ticks, std::int64_t tickUs);

}  // namespace romwell
