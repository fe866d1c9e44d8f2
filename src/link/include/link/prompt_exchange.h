// The text channel to the unit: sending a command, and the prompt exchange.
//
// A wait limit is counted in ticks of 55 ms of a monotonic clock. A wait of N ticks records
// the tick S in progress when it starts and gives up at the first moment the tick count
// exceeds S + N: it lasts at least N x 55 ms and less than (N + 1) x 55 ms. Waits are driven
// by the port's events and the deadline, never by spinning.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/loader.h"

namespace romwell {

inline constexpr int kTickMs = 55;
inline constexpr int kProbeTicks = 20;
inline constexpr char kOverflowMessage[] = "Error! Communications Port Output Buffer Overflow";

// Recognises every occurrence of a text in a byte stream (a proper substring search: the
// text a, a, b is found in a, a, a, b).
class PromptMatcher {
 public:
  explicit PromptMatcher(std::string_view prompt);
  // Feeds one received byte; true when it completes an occurrence of the prompt.
  bool feed(char c);

 private:
  std::string prompt_;
  std::vector<std::size_t> fallback_;
  std::size_t matched_ = 0;
};

// PortError naming the reason when the port's device went away while it was open.
void throw_if_lost(const ComPort& port);

// Sends CommandBuffer when the port is open; nothing (and no message) when it was never opened
// or was closed on purpose. PortError when its device went away.
void send_command(Loader& loader);

// Queues the text when it is shorter than the free output space; otherwise shows the overflow
// message and sends nothing. Returns whether it was queued. PortError on a closed port.
bool SendString(Loader& loader, std::string_view text);

// Waits up to `ticks` ticks, announced as a wait for `what`, handing each byte the unit sends
// to `take` (with the port's listeners held) until it returns true: then true, when that was
// in time. False when the time ran out, at once when the program is ending. PortError when the
// port's device goes away.
bool answer_wait(Loader& loader, const std::string& what, int ticks,
                 const std::function<bool(char)>& take);

// Waits up to `ticks` ticks for `prompt`, reading (and consuming) what the unit sends up to
// the end of the prompt, with the port's listeners held. True when the prompt came in time;
// an empty prompt is met at once. False at once when the program is ending.
bool prompt_wait(Loader& loader, const std::string& prompt, int ticks);

// The prompt exchange: discards pending input, sends the text, waits for AwaitedPrompt (20
// ticks while Probing, else PromptTimeoutTicks), then discards what is left over in both
// directions. True when the prompt came. PortError on a closed port or a failing device.
bool SendCOMCmd_GetPrompt(Loader& loader, std::string_view text);

}  // namespace romwell
