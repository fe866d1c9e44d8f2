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

class Desk {
 public:
  virtual ~Desk() = default;

  // --- The operator -------------------------------------------------------------------------
  // A modal box with one OK button; returns when the operator has closed it.
  virtual void showMessage(const std::string& text) = 0;
  // A message the script itself shows the operator (_DM): a message box like any other; a
  // console host waits for the operator only here.
  virtual void showOperatorMessage(const std::string& text) { showMessage(text); }
  // The status bar's single text; each new text replaces the last.
  virtual void setStatusText(const std::string& text) = 0;
  // A message or a status text the loader composed around a port it names or the menu hint:
  // shown whole unless the host reads its pieces (to name the port its own way).
  virtual void showComposedMessage(const ShownText& text) { showMessage(text.whole()); }
  virtual void setComposedStatus(const ShownText& text) { setStatusText(text.whole()); }
  // The script button and the hidden upload button.
  virtual void disableButtons() = 0;
  virtual void enableButtons() = 0;
  // The wait window shown while a script runs.
  virtual void showInfoForm() = 0;
  virtual void hideInfoForm() = 0;
  // The progress window: shown with its facts, one step per block, hidden.
  virtual void showProgress(const ProgressFacts& facts) = 0;
  virtual void stepProgress() = 0;
  virtual void hideProgress() = 0;
  // The "RS232 Config" menu, hidden while a block transfer runs.
  virtual void setConfigMenuVisible(bool visible) = 0;
  // The hourglass (true) or the arrow (false).
  virtual void setBusyCursor(bool busy) = 0;
  // The RS-232 panel's labels.
  virtual void setComNumberLabel(const std::string& text) = 0;
  virtual void setComBaudLabel(const std::string& text) = 0;
  // Status lights follow the port from now on (also when switched on while it is closed).
  virtual void startMonitoring() = 0;
  // The open dialog for scripts, opening in `initialDir`: the chosen path, or nothing when the
  // operator cancels.
  virtual std::optional<std::string> askScriptFile(const std::string& initialDir) = 0;
  // Gives the keyboard focus to the terminal view (nothing where there is none).
  virtual void focusTerminal() = 0;

  // --- The terminal view, as the settings file may change it -------------------------------
  virtual bool terminalVisibleChecked() const = 0;
  virtual void VisibleMenuClick() = 0;
  // Colour codes 0 to 5: default, black, red, green, blue, white.
  virtual void setTerminalBackground(int code) = 0;
  virtual void setTerminalTextColour(int code) = 0;

  // --- Time and events ----------------------------------------------------------------------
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

  // --- Facts for hosts that report on a run (a progress line, a run record) ----------------
  // Nothing by default: a host that shows no such report need not implement them.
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
};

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
