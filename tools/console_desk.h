// ConsoleDesk: the desk of the loader without windows (romwell-run).
//
// Message-box texts and status texts go to standard error as they are shown, one line each (a
// carriage return inside a text becomes a line break; status lines are marked "status: ").
// What the unit says outside a prompt wait goes to standard output, like a terminal view.
// Messages of the script itself (_DM) wait for Enter when standard input is a terminal and
// the operator has not said yes to everything. Ctrl-C (SIGINT) or SIGTERM ask the loader to
// end: it stops at its next wait or character.
#pragma once

#include <cstdio>
#include <string>

#include "core/desk.h"
#include "tools/desk_listener.h"

namespace romwell {

class ConsoleDesk : public Desk {
 public:
  struct Options {
    bool assumeYes = false;  // never wait for Enter
    std::FILE* err = stderr;
    std::FILE* out = stdout;
    // Told of every message, status and transfer before it is printed; may be null.
    DeskListener* listener = nullptr;
    // Status texts and the upload lines are not printed (messages still are).
    bool quiet = false;
  };
  ConsoleDesk();
  explicit ConsoleDesk(Options options);

  // Makes SIGINT and SIGTERM end the run cleanly (needs a QCoreApplication).
  void installSignalHandlers();
  void requestQuit();

  void showMessage(const std::string& text) override;
  void showOperatorMessage(const std::string& text) override;
  void setStatusText(const std::string& text) override;
  void disableButtons() override {}
  void enableButtons() override {}
  void showInfoForm() override {}
  void hideInfoForm() override {}
  void showProgress(const ProgressFacts& facts) override;
  void stepProgress() override;
  void hideProgress() override;
  void setConfigMenuVisible(bool) override {}
  void setBusyCursor(bool) override {}
  void setComNumberLabel(const std::string&) override {}
  void setComBaudLabel(const std::string&) override {}
  void startMonitoring() override {}
  std::optional<std::string> askScriptFile(const std::string&) override { return std::nullopt; }
  void focusTerminal() override {}
  bool terminalVisibleChecked() const override { return terminalVisible_; }
  void VisibleMenuClick() override { terminalVisible_ = !terminalVisible_; }
  void setTerminalBackground(int) override {}
  void setTerminalTextColour(int) override {}
  void processMessages() override;
  void sleepMs(int ms) override;
  std::int64_t nowMs() const override;
  bool quitRequested() const override;
  void waitForPort(ComPort& port, std::int64_t deadlineMs) override;
  void waitStarting(WaitKind kind, const std::string& what, std::int64_t ms) override;
  void uploadEnded(bool complete) override;

  // Writes what the unit said to standard output.
  void showUnitOutput(std::string_view bytes);

 private:
  void printLines(const std::string& prefix, const std::string& text);

  Options options_;
  bool terminalVisible_ = true;
  int steps_ = 0;
  int blocks_ = 0;
};

}  // namespace romwell
