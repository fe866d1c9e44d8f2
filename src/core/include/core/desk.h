// The desk: what the loader needs from its host (window system, console or test) and the OS.
//
// The loader never touches a widget or a real clock: it shows messages and status texts,
// switches its buttons and windows, sleeps and waits only through this interface. The
// desktop program implements it with widgets, romwell-run on a console, the tests on a
// virtual clock with a record of every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/shown_text.h"

namespace romwell {

class ComPort;
class PortError;

// The bytes of one block of an upload: every block but the last has this many.
inline constexpr int kBlockSize = 2000;

// What the progress window shows for one transfer.
struct ProgressFacts {
  std::string path;
  std::int32_t size = 0;
  std::uint32_t checksum = 0;
  std::string loadAddress;
  std::int32_t blocks = 0;
};

// The clock and the waits of one loader: its host's event loop, a monotonic clock and being
// told to end.
class Waiter {
 public:
  virtual ~Waiter() = default;
  // Handles every window message waiting now, then returns.
  virtual void processMessages() = 0;
  // Sleeps without handling window messages.
  virtual void sleepMs(int ms) = 0;
  // A monotonic clock in milliseconds.
  virtual std::int64_t nowMs() const = 0;
  // True once the program has been told to end (its main window closed, Ctrl-C): from then on
  // the loader sends nothing more, shows no message and stops at its next wait or command.
  virtual bool quitRequested() const = 0;
  // Handles window messages until something happens on the port (data arrives, output goes
  // out, a line changes) or the clock reaches deadlineMs. May return early; callers re-check.
  virtual void waitForPort(ComPort& port, std::int64_t deadlineMs) = 0;
};

// The operator's messages and questions.
class OperatorDesk {
 public:
  virtual ~OperatorDesk() = default;
  // A modal box with one OK button; returns when the operator has closed it.
  virtual void showMessage(const std::string& text) = 0;
  // A message the script itself shows the operator (_DM): a message box like any other; a
  // console host waits for the operator only here.
  virtual void showOperatorMessage(const std::string& text) { showMessage(text); }
  // The run's single status text; each new text replaces the last.
  virtual void setStatusText(const std::string& text) = 0;
  // A message or a status text the loader composed around a port it names or the menu hint:
  // shown whole unless the host reads its pieces (to name the port its own way).
  virtual void showComposedMessage(const ShownText& text) { showMessage(text.whole()); }
  virtual void setComposedStatus(const ShownText& text) { setStatusText(text.whole()); }
  // Asks for a script to run, starting in `initialDir`: the chosen path, or nothing when the
  // operator cancels (a host with no operator to ask answers nothing).
  virtual std::optional<std::string> askScriptFile(const std::string& /*initialDir*/) {
    return std::nullopt;
  }
};

// How the terminal view should look, as a settings file asks: each field nothing where the
// file does not say.
struct TerminalLook {
  std::optional<bool> visible;
  std::optional<int> background;  // colour codes 0 to 5: default, black, red, green, blue, white
  std::optional<int> textColour;
};

// What the loader tells of its run as it goes, for its host and whoever reports on the run
// (a window, a progress line, a record). Nothing by default: a host that reports none of it
// need not implement any. The host's windows, buttons, labels and menus follow these; the
// loader names none of them.
class RunReports {
 public:
  virtual ~RunReports() = default;
  // An upload: starts with its facts (for a progress window), one step per block, ends.
  virtual void showProgress(const ProgressFacts& /*facts*/) {}
  virtual void stepProgress() {}
  virtual void hideProgress() {}
  enum class WaitKind { Prompt, SettlePause, Delay, Pause };
  // A wait of at most `ms` milliseconds starts now; `what` names what it waits for.
  virtual void waitStarting(WaitKind /*kind*/, const std::string& /*what*/, std::int64_t /*ms*/) {}
  // The wait last announced has ended (its awaited text came, its time is up, or a stop).
  virtual void waitEnded() {}
  // The bytes of one block of an upload, just handed to the port. An empty file hands over
  // one empty block.
  virtual void blockHandedOver(std::string_view /*bytes*/) {}
  // An upload has ended, after its prompt check: `complete` when every block went out and the
  // unit gave its prompt afterwards.
  virtual void uploadEnded(bool /*complete*/) {}
  // The port's device or server went away while the loader used it (`error` is of kind Lost).
  virtual void portLost(const PortError& /*error*/) {}
  // The operator's commands (running a script) may be used from now on, or not.
  virtual void commandsAvailable(bool /*available*/) {}
  // A script starts running, or has ended.
  virtual void scriptRunning(bool /*running*/) {}
  // The loader is busy (a probe, a script the operator picked), or no longer.
  virtual void loaderBusy(bool /*busy*/) {}
  // The port the loader uses: COM `com` (its number also when it did not open), or nothing
  // when the operator chose none.
  virtual void portChosen(std::optional<int> /*com*/) {}
  // The port's line rate is now `baud`.
  virtual void lineRateSet(int /*baud*/) {}
  // The port's lines are watched from now on (also while it is closed).
  virtual void linesWatched() {}
  // The run hands the keyboard back to the unit's terminal.
  virtual void terminalWanted() {}
  // The settings ask the terminal view to look so.
  virtual void terminalLookSet(const TerminalLook& /*look*/) {}
};

// What the loader needs from its host: a clock and waits, an operator, and the reports of
// its run.
class Desk : public Waiter, public OperatorDesk, public RunReports {};

// Announces a wait for the life of the object: waitStarting now, waitEnded however the scope
// is left.
class AnnouncedWait {
 public:
  AnnouncedWait(Desk& desk, Desk::WaitKind kind, const std::string& what, std::int64_t ms)
      : desk_(desk) {
    desk_.waitStarting(kind, what, ms);
  }
  ~AnnouncedWait() { desk_.waitEnded(); }
  AnnouncedWait(const AnnouncedWait&) = delete;
  AnnouncedWait& operator=(const AnnouncedWait&) = delete;

 private:
  Desk& desk_;
};

}  // namespace romwell
