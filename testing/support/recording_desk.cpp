#include "testing/recording_desk.h"

#include <algorithm>

#include "core/com_port.h"

namespace romwell::sim {

std::vector<std::string> RecordingDesk::entries() const {
  std::vector<std::string> out;
  for (const auto& entry : log_) out.push_back(entry.what);
  return out;
}

// Keeps the entries that begin with the prefix and cuts it off: "status: " turns "status: Ready"
// into "Ready". An empty prefix matches everything.
std::vector<std::string> RecordingDesk::entries(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& entry : log_) {
    if (entry.what.rfind(prefix, 0) == 0) out.push_back(entry.what.substr(prefix.size()));
  }
  return out;
}

// Recorded before the hook runs, so anything the hook records itself comes after the message.
void RecordingDesk::showMessage(const std::string& text) {
  record("message: " + text);
  if (onMessage) onMessage(text);
}

void RecordingDesk::portLost(const PortError& error) {
  record("port lost: " + error.label() + " | " + error.reason());
}

void RecordingDesk::setStatusText(const std::string& text) {
  status_ = text;
  record("status: " + text);
}

void RecordingDesk::commandsAvailable(bool available) {
  buttonsEnabled = available;
  record(available ? "buttons on" : "buttons off");
}

void RecordingDesk::scriptRunning(bool running) {
  infoShown = running;
  record(running ? "info shown" : "info hidden");
}

void RecordingDesk::showProgress(const ProgressFacts& f) {
  configMenuVisible = false;
  record("config menu hidden");
  progressShown = true;
  progressSteps = 0;
  record("progress shown " + f.path + " size " + std::to_string(f.size) + " sum " +
         std::to_string(f.checksum) + " address " + f.loadAddress + " blocks " +
         std::to_string(f.blocks));
}

void RecordingDesk::stepProgress() {
  ++progressSteps;
  record("progress step");
}

void RecordingDesk::hideProgress() {
  progressShown = false;
  record("progress hidden");
  configMenuVisible = true;
  record("config menu shown");
}

void RecordingDesk::loaderBusy(bool busy) {
  busyCursor = busy;
  record(busy ? "cursor busy" : "cursor arrow");
}

void RecordingDesk::portChosen(std::optional<int> com) {
  comNumberLabel = com ? std::to_string(*com) : std::string("None");
  record("com label: " + comNumberLabel);
}

void RecordingDesk::lineRateSet(int baud) {
  comBaudLabel = std::to_string(baud);
  record("baud label: " + comBaudLabel);
}

void RecordingDesk::linesWatched() {
  monitoring = true;
  record("monitoring on");
}

std::optional<std::string> RecordingDesk::askScriptFile(const std::string& initialDir) {
  lastDialogFolder = initialDir;
  record("open dialog");
  return scriptFileChoice;
}

void RecordingDesk::terminalLookSet(const TerminalLook& look) {
  if (look.visible && *look.visible != terminalVisible) {
    terminalVisible = *look.visible;
    record(terminalVisible ? "terminal shown" : "terminal hidden");
  }
  if (look.background) {
    terminalBackground = *look.background;
    record("background " + std::to_string(*look.background));
  }
  if (look.textColour) {
    terminalTextColour = *look.textColour;
    record("text colour " + std::to_string(*look.textColour));
  }
}

void RecordingDesk::processMessages() {
  clock_.runDue();
  if (onProcessMessages) onProcessMessages();
}

// The log keeps the number as given; a negative one moves no time but still runs what is due.
void RecordingDesk::sleepMs(int ms) {
  record("sleep " + std::to_string(ms));
  clock_.advanceTo(clock_.now() + std::max(ms, 0));
}

void RecordingDesk::waitForPort(ComPort& /*port*/, std::int64_t deadlineMs) {
  // Jump to whatever the unit does next, or to the deadline when it does nothing before.
  const auto next = clock_.nextEventAt();
  // With now at 100, an event at 130 and a deadline of 200, this stops at 130 so that the caller
  // can look at the port again.
  const std::int64_t to = next ? std::min(*next, deadlineMs) : deadlineMs;
  clock_.advanceTo(std::max(to, clock_.now()));
}

}  // namespace romwell::sim
