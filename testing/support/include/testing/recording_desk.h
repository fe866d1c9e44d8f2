// A desk that records every call, on the virtual clock.
//
// Sleeping advances the clock; a wait jumps to the next scheduled happening or to its
// deadline. Tests read the record, and may hook the points where window messages are
// processed or a message box is shown to play the operator.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/desk.h"
#include "testing/virtual_clock.h"

namespace romwell::sim {

class RecordingDesk : public Desk {
 public:
  explicit RecordingDesk(VirtualClock& clock) : clock_(clock) {}

  struct Entry {
    std::int64_t at;
    std::string what;
  };
  // Everything but message processing and port waits, in order: "message: ...",
  // "status: ...", "sleep 100", "buttons off", "info shown", "progress shown ...", ...
  const std::vector<Entry>& log() const { return log_; }
  std::vector<std::string> entries() const;
  // Only the entries that start with `prefix` (e.g. "message: "), prefix removed.
  std::vector<std::string> entries(const std::string& prefix) const;
  std::vector<std::string> messages() const { return entries("message: "); }
  std::vector<std::string> statuses() const { return entries("status: "); }
  void clearLog() { log_.clear(); }
  std::string statusText() const { return status_; }

  // Playing the operator and the window system.
  std::function<void()> onProcessMessages;
  std::function<void(const std::string&)> onMessage;
  bool quit = false;
  bool terminalVisible = true;
  int terminalBackground = 0;
  int terminalTextColour = 0;
  bool buttonsEnabled = true;
  bool configMenuVisible = true;
  bool infoShown = false;
  bool progressShown = false;
  int progressSteps = 0;
  bool busyCursor = false;
  bool monitoring = false;
  std::string comNumberLabel = "None";
  std::string comBaudLabel = "38400";
  // What the open dialog answers (nothing: the operator cancels); the folder it was opened in.
  std::optional<std::string> scriptFileChoice;
  std::string lastDialogFolder;

  void showMessage(const std::string& text) override;
  // Recorded as "port lost: LABEL | REASON".
  void portLost(const PortError& error) override;
  void setStatusText(const std::string& text) override;
  std::optional<std::string> askScriptFile(const std::string& initialDir) override;
  // The run's course, recorded as the main window shows it: "buttons off" / "buttons on",
  // "info shown" / "info hidden", "cursor busy" / "cursor arrow", "com label: N" (or "None"),
  // "baud label: N", "monitoring on", "terminal focused", "terminal shown" / "terminal
  // hidden" (only when it changes), "background N", "text colour N", and "config menu
  // hidden" / "config menu shown" around each upload's progress window.
  void showProgress(const ProgressFacts& facts) override;
  void stepProgress() override;
  void hideProgress() override;
  void commandsAvailable(bool available) override;
  void scriptRunning(bool running) override;
  void loaderBusy(bool busy) override;
  void portChosen(std::optional<int> com) override;
  void lineRateSet(int baud) override;
  void linesWatched() override;
  void terminalWanted() override { record("terminal focused"); }
  void terminalLookSet(const TerminalLook& look) override;
  void processMessages() override;
  void sleepMs(int ms) override;
  std::int64_t nowMs() const override { return clock_.now(); }
  bool quitRequested() const override { return quit; }
  void waitForPort(ComPort& port, std::int64_t deadlineMs) override;

 private:
  void record(std::string what) { log_.push_back({clock_.now(), std::move(what)}); }

  VirtualClock& clock_;
  std::vector<Entry> log_;
  std::string status_ = "Info";
};

}  // namespace romwell::sim
