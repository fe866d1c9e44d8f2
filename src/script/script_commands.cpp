#include "script/script_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/text_rules.h"
#include "link/prompt_exchange.h"
#include "upload/upload_commands.h"

namespace romwell {

namespace {

using namespace std::chrono_literals;

constexpr auto kAfterSendPause = 200ms;     // _SC
constexpr auto kBeforeLadderPause = 100ms;  // _TC
constexpr auto kAfterLoaderCommandPause = 1000ms;
constexpr auto kBetweenCarriageReturnsPause = 2500ms;
constexpr int kLadderTicks = 20;
constexpr int kDelayPassMs = 10;  // _DY n waits n passes of 10 ms

constexpr char kNotInLoaderMode[] = "Error! Unit not in Loader Mode! Exiting script";
constexpr char kNoResponse[] = "Error! Unable to get response from unit(_TC)! Exiting script";

enum class Outcome { GoOn, Stop };

Outcome as_outcome(bool go_on) {
  return go_on ? Outcome::GoOn : Outcome::Stop;
}

void sleep_for(Loader& l, std::chrono::milliseconds pause) {
  if (!l.stopping()) l.desk.sleepMs(static_cast<int>(pause.count()));
}

Outcome cmd_SC(Loader& l) {
  const auto text = quoted_text(l.state.LineCopy);
  if (!text) return Outcome::GoOn;
  l.state.CommandBuffer = replace_escapes(*text + "\r");
  send_command(l);
  sleep_for(l, kAfterSendPause);
  l.desk.processMessages();
  return Outcome::GoOn;
}

Outcome cmd_TC(Loader& l) {
  const auto quoted = quoted_text(l.state.LineCopy);
  if (!quoted) return Outcome::GoOn;
  const std::string text = replace_escapes(*quoted);
  LoaderState& st = l.state;
  throw_if_lost(l.port);
  if (!l.port.isOpen()) {
    l.message(no_port_open_message());
    return Outcome::Stop;
  }
  sleep_for(l, kBeforeLadderPause);
  st.AwaitedPrompt = st.SecondaryPrompt;
  st.PromptTimeoutTicks = kLadderTicks;

  auto succeeded = [&] {
    st.PromptTimeoutTicks = kRestingPromptTimeoutTicks;
    return Outcome::GoOn;
  };
  if (SendCOMCmd_GetPrompt(l, text)) return succeeded();
  if (l.stopping()) return Outcome::Stop;

  SendString(l, st.LoaderModeCommand);
  {
    const AnnouncedWait announced(l.desk, Desk::WaitKind::Pause,
                                  "the unit to switch to loader mode",
                                  kAfterLoaderCommandPause.count());
    sleep_for(l, kAfterLoaderCommandPause);
  }
  if (SendCOMCmd_GetPrompt(l, "\r")) return succeeded();
  for (int i = 0; i < 2; ++i) {
    if (l.stopping()) return Outcome::Stop;
    {
      const AnnouncedWait announced(l.desk, Desk::WaitKind::Pause,
                                    "the pause before the next carriage return",
                                    kBetweenCarriageReturnsPause.count());
      sleep_for(l, kBetweenCarriageReturnsPause);
    }
    l.desk.processMessages();
    if (SendCOMCmd_GetPrompt(l, "\r")) return succeeded();
  }
  if (l.stopping()) return Outcome::Stop;

  // Last try: the unit answers at all, but not in loader mode. Never a success.
  st.AwaitedPrompt = st.PrimaryPrompt;
  const bool primary = SendCOMCmd_GetPrompt(l, "\r");
  l.message(primary ? kNotInLoaderMode : kNoResponse);
  return Outcome::Stop;
}

Outcome cmd_DM(Loader& l) {
  const auto text = quoted_text(l.state.LineCopy);
  if (!text) return Outcome::GoOn;
  l.state.CommandBuffer = replace_escapes(*text);
  if (!l.stopping()) l.desk.showOperatorMessage(l.state.CommandBuffer);
  return Outcome::GoOn;
}

Outcome cmd_DY(Loader& l) {
  const auto value = blank_separated_value(l.state.LineCopy);
  if (!value) return Outcome::GoOn;
  l.desk.processMessages();
  const std::int64_t total_ms = std::int64_t{parse_decimal(*value)} * kDelayPassMs;
  if (total_ms <= 0) return Outcome::GoOn;
  // The windows stay alive for the whole delay; the port wakes the wait, the deadline ends it.
  const AnnouncedWait announced(l.desk, Desk::WaitKind::Delay, "the script's delay (_DY)",
                                total_ms);
  const std::int64_t deadline = l.desk.nowMs() + total_ms;
  while (!l.stopping() && l.desk.nowMs() < deadline) {
    l.desk.waitForPort(l.port, deadline);
    l.desk.processMessages();
  }
  return Outcome::GoOn;
}

Outcome cmd_LP(Loader& l) {
  const auto value = blank_separated_value(l.state.LineCopy);
  if (!value) return Outcome::GoOn;
  const std::int64_t seconds = parse_decimal(*value);
  // 0 and negative values keep the previous pause: a negative pause is no pause at all.
  if (seconds > 0) {
    const std::int64_t ms = seconds * 1000;
    l.state.SettleDelayMs = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
  }
  return Outcome::GoOn;
}

Outcome cmd_PC(Loader& l) {
  const auto text = quoted_text(l.state.LineCopy);
  if (!text) return Outcome::GoOn;
  if (text->size() > kMaxPromptLength) {
    l.message(too_long_message("Prompt text", kMaxPromptLength, l.state.LineCopy));
    return Outcome::Stop;
  }
  l.state.SecondaryPrompt = *text;
  return Outcome::GoOn;
}

Outcome dispatch(Loader& l, std::string_view name) {
  if (name == "_SC") return cmd_SC(l);
  if (name == "_TC") return cmd_TC(l);
  if (name == "_DM") return cmd_DM(l);
  if (name == "_DY") return cmd_DY(l);
  if (name == "_LP") return cmd_LP(l);
  // The upload commands run only in their order: each one's predecessor sets its flag.
  if (name == "_LF") return as_outcome(cmd_LF(l));
  if (name == "_LA" && l.state.FileReady) return as_outcome(cmd_LA(l));
  if (name == "_LV" && l.state.AddressReady) return as_outcome(cmd_LV(l));
  if (name == "_LD" && l.state.VersionReady) return as_outcome(cmd_LD(l));
  if (name == "_PC") return cmd_PC(l);
  return Outcome::GoOn;
}

}  // namespace

bool run_script_line(Loader& l) {
  LoaderState& st = l.state;
  if (st.CurrentLine < 0 || st.CurrentLine >= static_cast<int>(kMaxScriptLines)) return false;
  const std::string& row = st.ScriptLines[static_cast<std::size_t>(st.CurrentLine)];
  const auto length =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(st.LinePos, 0)), row.size());
  st.LineCopy = row.substr(0, length);
  const std::string_view name = std::string_view(st.LineCopy).substr(0, 3);
  Outcome outcome;
  try {
    outcome = dispatch(l, name);
  } catch (const PortError& error) {
    ShownText text("Error! RS232 port failure: ");
    text.append(port_error_text(error, l.port.comNumber()));
    l.message(text.add(". Check RS232 connection. Exiting script."));
    // Whatever the command had done, the run did not do what it was for.
    if (!l.stopping()) l.desk.setStatusText(kUnsuccessfulStatus);
    outcome = Outcome::Stop;
  }
  if (outcome == Outcome::Stop) return false;
  ++st.CurrentLine;
  st.LinePos = 0;
  return true;
}

}  // namespace romwell
