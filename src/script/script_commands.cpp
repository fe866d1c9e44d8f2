#include "script/script_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/test_time_scale.h"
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

constexpr bool kGoOn = true;
constexpr bool kStop = false;

void sleep_for(Loader& l, std::chrono::milliseconds pause) {
  if (!l.stopping()) l.desk.sleepMs(static_cast<int>(scaled_pause_ms(pause.count())));
}

bool cmd_SC(Loader& l, const std::string& text) {
  l.state.CommandBuffer = replace_escapes(text + "\r");
  send_command(l);
  sleep_for(l, kAfterSendPause);
  l.desk.processMessages();
  return kGoOn;
}

bool cmd_TC(Loader& l, const std::string& quoted) {
  const std::string text = replace_escapes(quoted);
  LoaderState& st = l.state;
  throw_if_lost(l.port);
  if (!l.port.isOpen()) {
    l.message(no_port_open_message());
    return kStop;
  }
  sleep_for(l, kBeforeLadderPause);
  st.AwaitedPrompt = st.SecondaryPrompt;
  st.PromptTimeoutTicks = kLadderTicks;

  auto succeeded = [&] {
    st.PromptTimeoutTicks = kRestingPromptTimeoutTicks;
    return kGoOn;
  };
  if (SendCOMCmd_GetPrompt(l, text)) return succeeded();
  if (l.stopping()) return kStop;

  SendString(l, st.LoaderModeCommand);
  {
    const AnnouncedWait announced(l.desk, Desk::WaitKind::Pause,
                                  "the unit to switch to loader mode",
                                  kAfterLoaderCommandPause.count());
    sleep_for(l, kAfterLoaderCommandPause);
  }
  if (SendCOMCmd_GetPrompt(l, "\r")) return succeeded();
  for (int i = 0; i < 2; ++i) {
    if (l.stopping()) return kStop;
    {
      const AnnouncedWait announced(l.desk, Desk::WaitKind::Pause,
                                    "the pause before the next carriage return",
                                    kBetweenCarriageReturnsPause.count());
      sleep_for(l, kBetweenCarriageReturnsPause);
    }
    l.desk.processMessages();
    if (SendCOMCmd_GetPrompt(l, "\r")) return succeeded();
  }
  if (l.stopping()) return kStop;

  // Last try: the unit answers at all, but not in loader mode. Never a success.
  st.AwaitedPrompt = st.PrimaryPrompt;
  const bool primary = SendCOMCmd_GetPrompt(l, "\r");
  l.message(primary ? kNotInLoaderMode : kNoResponse);
  return kStop;
}

bool cmd_DM(Loader& l, const std::string& text) {
  l.state.CommandBuffer = replace_escapes(text);
  if (!l.stopping()) l.desk.showOperatorMessage(l.state.CommandBuffer);
  return kGoOn;
}

bool cmd_DY(Loader& l, const std::string& value) {
  l.desk.processMessages();
  const std::int64_t total_ms = std::int64_t{parse_decimal(value)} * kDelayPassMs;
  if (total_ms <= 0) return kGoOn;
  // The windows stay alive for the whole delay; the port wakes the wait, the deadline ends it.
  const AnnouncedWait announced(l.desk, Desk::WaitKind::Delay, "the script's delay (_DY)",
                                total_ms);
  const std::int64_t deadline = l.desk.nowMs() + scaled_pause_ms(total_ms);
  while (!l.stopping() && l.desk.nowMs() < deadline) {
    l.desk.waitForPort(l.port, deadline);
    l.desk.processMessages();
  }
  return kGoOn;
}

bool cmd_LP(Loader& l, const std::string& value) {
  const std::int64_t seconds = parse_decimal(value);
  // 0 and negative values keep the previous pause: a negative pause is no pause at all.
  if (seconds > 0) {
    const std::int64_t ms = seconds * 1000;
    l.state.SettleDelayMs = ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
  }
  return kGoOn;
}

bool cmd_PC(Loader& l, const std::string& text) {
  l.state.SecondaryPrompt = text;
  return kGoOn;
}

bool upload(Loader& l, const std::string&) {
  return cmd_LD(l);
}

constexpr auto kQuoted = ArgumentForm::QuotedText;
constexpr auto kValue = ArgumentForm::BlankSeparatedValue;
constexpr auto kNothing = ArgumentForm::None;
constexpr auto kNoChain = ChainStep::None;
constexpr auto kNoNote = PreflightNote::None;

// The script language, one row a command. To add a command: write its step above (or with the
// upload commands) and add its row here; the dispatch and the preflight then know it. Name it
// by its three characters; say how it takes its argument, its place in the upload chain, the
// field its argument is stored in and that field's width (a longer argument stops the script
// before the step runs), and what else the preflight should look at. Only a new kind of
// preflight finding needs code in script_check.cpp.
// clang-format off
constexpr ScriptCommand kCommands[] = {
  // name argument  chain               field               width                  note     step
  {"_SC", kQuoted,  kNoChain,           nullptr,            0,                     kNoNote, cmd_SC},
  {"_TC", kQuoted,  kNoChain,           nullptr,            0,                     kNoNote, cmd_TC},
  {"_DM", kQuoted,  kNoChain,           nullptr,            0,
   PreflightNote::UnreadMessage, cmd_DM},
  {"_DY", kValue,   kNoChain,           nullptr,            0,                     kNoNote, cmd_DY},
  {"_LP", kValue,   kNoChain,           nullptr,            0,                     kNoNote, cmd_LP},
  {"_LF", kValue,   ChainStep::File,    "Upload file path", kMaxUploadPathLength,  kNoNote, cmd_LF},
  {"_LA", kValue,   ChainStep::Address, "Load address",     kMaxLoadAddressLength, kNoNote, cmd_LA},
  {"_LV", kValue,   ChainStep::Version, "Version text",     kMaxLoadVersionLength, kNoNote, cmd_LV},
  {"_LD", kNothing, ChainStep::Load,    nullptr,            0,                     kNoNote, upload},
  {"_PC", kQuoted,  kNoChain,           "Prompt text",      kMaxPromptLength,
   PreflightNote::EmptyPrompt, cmd_PC},
};
// clang-format on

bool dispatch(Loader& l, std::string_view name) {
  const ScriptCommand* command = find_script_command(name);
  if (command == nullptr) return kGoOn;
  LoaderState& st = l.state;
  if (bool* enabled = enabling_flag(st, command->chain)) {
    if (!*enabled) return kGoOn;
    if (command->chain != ChainStep::Load) *enabled = false;
  }
  const auto argument = command_argument(*command, st.LineCopy);
  if (!argument) return kGoOn;
  // A value over its field's width stops the script rather than being cut short.
  if (command->field != nullptr && argument->size() > command->width) {
    l.message(too_long_message(command->field, command->width, st.LineCopy));
    return kStop;
  }
  return command->run(l, *argument);
}

}  // namespace

std::span<const ScriptCommand> script_commands() {
  return kCommands;
}

const ScriptCommand* find_script_command(std::string_view name) {
  for (const ScriptCommand& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::optional<std::string> command_argument(const ScriptCommand& command, std::string_view line) {
  switch (command.argument) {
    case ArgumentForm::QuotedText:
      return quoted_text(line);
    case ArgumentForm::BlankSeparatedValue:
      return blank_separated_value(line);
    case ArgumentForm::None:
      break;
  }
  return std::string();
}

bool* chain_flag(LoaderState& state, ChainStep step) {
  switch (step) {
    case ChainStep::File:
      return &state.FileReady;
    case ChainStep::Address:
      return &state.AddressReady;
    case ChainStep::Version:
      return &state.VersionReady;
    case ChainStep::None:
    case ChainStep::Load:
      break;
  }
  return nullptr;
}

bool* enabling_flag(LoaderState& state, ChainStep step) {
  if (step == ChainStep::None || step == ChainStep::File) return nullptr;
  return chain_flag(state, static_cast<ChainStep>(static_cast<int>(step) - 1));
}

bool run_script_line(Loader& l) {
  LoaderState& st = l.state;
  if (st.CurrentLine < 0 || st.CurrentLine >= static_cast<int>(kMaxScriptLines)) return false;
  const std::string& row = st.ScriptLines[static_cast<std::size_t>(st.CurrentLine)];
  const auto length =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(st.LinePos, 0)), row.size());
  st.LineCopy = row.substr(0, length);
  const std::string_view name = std::string_view(st.LineCopy).substr(0, 3);
  bool go_on;
  try {
    go_on = dispatch(l, name);
  } catch (const PortError& error) {
    if (error.kind() == PortError::Kind::Lost) l.desk.portLost(error);
    ShownText text("Error! RS232 port failure: ");
    text.append(port_error_text(error, l.port.comNumber()));
    l.message(text.add(". Check RS232 connection. Exiting script."));
    // Whatever the command had done, the run did not do what it was for.
    if (!l.stopping()) l.desk.setStatusText(kUnsuccessfulStatus);
    go_on = kStop;
  }
  if (!go_on) return false;
  ++st.CurrentLine;
  st.LinePos = 0;
  return true;
}

}  // namespace romwell
