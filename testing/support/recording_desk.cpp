#include "testing/recording_desk.h"

#include <algorithm>

#include "core/com_port.h"

namespace romwell::sim {

std::vector<std::string> RecordingDesk::entries() const {
  std::vector<std::string> out;
  for (const auto& entry : log_) out.push_back(entry.what);
  return out;
}

std::vector<std::string> RecordingDesk::entries(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& entry : log_) {
    if (entry.what.rfind(prefix, 0) == 0) out.push_back(entry.what.substr(prefix.size()));
  }
  return out;
}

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

void RecordingDesk::disableButtons() {
  buttonsEnabled = false;
  record("buttons off");
}

void RecordingDesk::enableButtons() {
  buttonsEnabled = true;
  record("buttons on");
}

void RecordingDesk::showInfoForm() {
  infoShown = true;
  record("info shown");
}

void RecordingDesk::hideInfoForm() {
  infoShown = false;
  record("info hidden");
}

void RecordingDesk::showProgress(const ProgressFacts& f) {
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
}

void RecordingDesk::setConfigMenuVisible(bool visible) {
  configMenuVisible = visible;
  record(visible ? "config menu shown" : "config menu hidden");
}

void RecordingDesk::setBusyCursor(bool busy) {
  busyCursor = busy;
  record(busy ? "cursor busy" : "cursor arrow");
}

void RecordingDesk::setComNumberLabel(const std::string& text) {
  comNumberLabel = text;
  record("com label: " + text);
}

void RecordingDesk::setComBaudLabel(const std::string& text) {
  comBaudLabel = text;
  record("baud label: " + text);
}

void RecordingDesk::startMonitoring() {
  monitoring = true;
  record("monitoring on");
}

std::optional<std::string> RecordingDesk::askScriptFile(const std::string& initialDir) {
  lastDialogFolder = initialDir;
  record("open dialog");
  return scriptFileChoice;
}

void RecordingDesk::VisibleMenuClick() {
  terminalVisible = !terminalVisible;
  record(terminalVisible ? "terminal shown" : "terminal hidden");
}

void RecordingDesk::setTerminalBackground(int code) {
  terminalBackground = code;
  record("background " + std::to_string(code));
}

void RecordingDesk::setTerminalTextColour(int code) {
  terminalTextColour = code;
  record("text colour " + std::to_string(code));
}

void RecordingDesk::processMessages() {
  clock_.runDue();
  if (onProcessMessages) onProcessMessages();
}

void RecordingDesk::sleepMs(int ms) {
  record("sleep " + std::to_string(ms));
  clock_.advanceTo(clock_.now() + std::max(ms, 0));
}

void RecordingDesk::waitForPort(ComPort& /*port*/, std::int64_t deadlineMs) {
  // Jump to whatever the unit does next, or to the deadline when it does nothing before.
  const auto next = clock_.nextEventAt();
  const std::int64_t to = next ? std::min(*next, deadlineMs) : deadlineMs;
  clock_.advanceTo(std::max(to, clock_.now()));
}

}  // namespace romwell::sim
