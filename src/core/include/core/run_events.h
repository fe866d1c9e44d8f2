// Typed events of a run: what happened, with its figures, for whoever reports on it (the
// console printer, the progress line, the run record, the parent of several units).
//
// A host's desk turns what the loader does into these events and hands each to its listeners
// before it shows anything for it, so a progress line can get out of the way first. No
// listener reads a text back to learn what happened: a message carries the COM number it
// names and its menu hint as pieces (ShownText), an upload its figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/desk.h"
#include "core/shown_text.h"

namespace romwell {

namespace event {

// The unit answered on a port: the run goes on there.
struct PortOpened {
  int com = 0;
  std::string device;  // as the operator gave it, or the device COM n maps to
  int baud = 0;
};
// The port's device or server went away while the run used it: `port` is its label
// ("COM1 (/dev/ttyUSB0)"), `reason` why. The loader's message about it follows.
struct PortLost {
  std::string port;
  std::string reason;
};
// A message box: the loader's (each tells of a fault) or the script's own note (_DM).
struct MessageShown {
  ShownText text;
  bool fromScript = false;
};
// A status text. The blank "busy" text clears the status bar; the console never prints or
// records it.
struct StatusShown {
  ShownText text;
};
// The progress window opens for an upload of `blocks` blocks (a shorter last one and the one
// empty block of an empty file counted).
struct UploadStarted {
  ProgressFacts facts;
  int blocks = 0;
};
// The bytes of one block, just handed to the port.
struct BlockHandedOver {
  std::string_view bytes;
};
// One more block has gone out.
struct UploadProgress {
  int blocksSent = 0;
  int blocks = 0;
};
// The progress window closes: every block went out, or the transfer stopped short.
struct UploadFinished {
  int blocksSent = 0;
  int blocks = 0;
  std::string path;
};
// The upload step is over, after its prompt check: `complete` when every block went out and
// the unit gave its prompt afterwards.
struct UploadChecked {
  bool complete = false;
};
// A wait of at most `ms` starts (`what` names what it waits for); the last one ended.
struct WaitStarted {
  Desk::WaitKind kind = Desk::WaitKind::Prompt;
  std::string what;
  std::int64_t ms = 0;
};
struct WaitEnded {};
// The course of the run as a host with windows follows it (RunReports in core/desk.h says
// when each comes): the operator's commands usable or not, a script running, the loader busy,
// the port chosen and its line rate, the lines watched, the keyboard back to the terminal, the
// terminal's look from the settings.
struct CommandsAvailable {
  bool available = false;
};
struct ScriptRunning {
  bool running = false;
};
struct LoaderBusy {
  bool busy = false;
};
struct PortChosen {
  std::optional<int> com;  // nothing: the operator chose no port
};
struct LineRateSet {
  int baud = 0;
};
struct LinesWatched {};
struct TerminalWanted {};
struct TerminalLookSet {
  TerminalLook look;
};

}  // namespace event

using RunEvent =
    std::variant<event::PortOpened, event::PortLost, event::MessageShown, event::StatusShown,
                 event::UploadStarted, event::BlockHandedOver, event::UploadProgress,
                 event::UploadFinished, event::UploadChecked, event::WaitStarted,
                 event::WaitEnded, event::CommandsAvailable,
                 event::ScriptRunning, event::LoaderBusy, event::PortChosen, event::LineRateSet,
                 event::LinesWatched, event::TerminalWanted, event::TerminalLookSet>;

class RunListener {
 public:
  virtual ~RunListener() = default;
  virtual void onEvent(const RunEvent& event) = 0;
};

// Builds a visitor from lambdas: std::visit(Overloaded{[](const event::X&) {...}, ...}, e).
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace romwell
