#include "link/prompt_exchange.h"

#include "core/test_time_scale.h"

namespace romwell {

PromptMatcher::PromptMatcher(std::string_view prompt)
    : prompt_(prompt), fallback_(prompt.size(), 0) {
  // Knuth-Morris-Pratt failure table: fallback_[i] is the length of the longest proper prefix
  // of prompt[0..i] that is also its suffix.
  for (std::size_t i = 1, k = 0; i < prompt_.size(); ++i) {
    while (k > 0 && prompt_[i] != prompt_[k]) k = fallback_[k - 1];
    if (prompt_[i] == prompt_[k]) ++k;
    fallback_[i] = k;
  }
}

bool PromptMatcher::feed(char c) {
  if (prompt_.empty()) return true;
  while (matched_ > 0 && prompt_[matched_] != c) matched_ = fallback_[matched_ - 1];
  if (prompt_[matched_] == c) ++matched_;
  if (matched_ == prompt_.size()) {
    matched_ = fallback_[matched_ - 1];
    return true;
  }
  return false;
}

void throw_if_lost(const ComPort& port) {
  if (!port.lostReason().empty()) throw port.lostError();
}

void send_command(Loader& loader) {
  // A device that went away is a failure of the command; a port nobody opened sends nothing.
  throw_if_lost(loader.port);
  if (!loader.port.isOpen()) return;
  SendString(loader, loader.state.CommandBuffer);
}

bool SendString(Loader& loader, std::string_view text) {
  if (loader.stopping()) return false;
  // Only the low 16 bits of the free space count, as the port reports them.
  const auto free_space = static_cast<std::uint16_t>(loader.port.outBuffFree());
  if (text.size() < free_space) {
    loader.port.putString(text);
    return true;
  }
  loader.message(kOverflowMessage);
  return false;
}

namespace {
// One tick's length in microseconds: kTickMs, unless the tests shorten the loader's waits.
std::int64_t tick_us() {
  static const std::int64_t us = scaled_tick_us(kTickMs);
  return us;
}
std::int64_t tick_of(std::int64_t ms) {
  return ms * 1000 / tick_us();
}
}  // namespace

bool answer_wait(Loader& loader, const std::string& what, int ticks,
                 const std::function<bool(char)>& take) {
  if (loader.stopping()) return false;
  Desk& desk = loader.desk;
  ComPort& port = loader.port;
  const std::int64_t start_tick = tick_of(desk.nowMs());
  const std::int64_t last_tick = start_tick + scaled_prompt_ticks(ticks, tick_us());
  // The first millisecond whose tick count exceeds the limit.
  const std::int64_t deadline = ((last_tick + 1) * tick_us() + 999) / 1000;
  // Announced by its nominal length: where in a tick it starts moves the deadline a little.
  const AnnouncedWait announced(desk, Desk::WaitKind::Prompt, what, std::int64_t{ticks} * kTickMs);
  ListenerHold hold(port);
  bool recognised = false;
  for (;;) {
    while (!recognised) {
      const auto c = port.getChar();
      if (!c) break;
      recognised = take(static_cast<char>(*c));
    }
    if (recognised) break;
    throw_if_lost(port);
    const bool expired = tick_of(desk.nowMs()) > last_tick;
    desk.processMessages();
    if (loader.stopping()) return false;
    if (expired) break;
    if (!port.charReady()) desk.waitForPort(port, deadline);
  }
  return recognised && tick_of(desk.nowMs()) <= last_tick;
}

bool prompt_wait(Loader& loader, const std::string& prompt, int ticks) {
  if (loader.stopping()) return false;
  if (prompt.empty()) return true;
  PromptMatcher matcher(prompt);
  return answer_wait(loader, "the prompt \"" + prompt + "\"", ticks,
                     [&matcher](char c) { return matcher.feed(c); });
}

bool SendCOMCmd_GetPrompt(Loader& loader, std::string_view text) {
  if (loader.stopping()) return false;
  LoaderState& st = loader.state;
  loader.port.flushInBuffer();
  SendString(loader, text);
  const int ticks = st.Probing == 1 ? kProbeTicks : st.PromptTimeoutTicks;
  // The awaited text is taken now: a handler that changes it during the wait has no effect.
  const std::string awaited = st.AwaitedPrompt;
  const bool arrived = prompt_wait(loader, awaited, ticks);
  if (loader.port.isOpen()) {
    loader.port.flushInBuffer();
    loader.port.flushOutBuffer();
  }
  return arrived;
}

}  // namespace romwell
