// ConsoleDesk: the desk of the loader without windows (romwell-run).
//
// Message-box texts and status texts go to standard error as they are shown, one line each (a
// carriage return inside a text becomes a line break; status lines are marked "status: ").
// What the unit says outside a prompt wait goes to standard output, like a terminal view,
// through a bounded buffer that never holds up the loader (see UnitOutput). Messages of the
// script itself (_DM) wait for Enter when standard input is a terminal and the operator has
// not said yes to everything. Ctrl-C (SIGINT) or SIGTERM ask the loader to end: every wait
// and every pause returns within a few milliseconds, and the loader stops.
//
// The desk turns what the loader does into typed events (see event_desk.h): its listener gets
// each one first, then the desk's own printer prints it. Ports the loader names in a text are
// named with their device: the mention of COM 1 becomes "COM 1 (/dev/ttyUSB0)", or the device
// path itself when the operator named the port by its path. The hint at the RS232 Config
// menu is left out: this program has no menus.
#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <functional>
#include <memory>
#include <string>

#include "core/event_desk.h"
#include "core/run_events.h"
#include "console/unit_output.h"

namespace romwell {

// Prints `text` on `to` as one line after `prefix`; a carriage return or line feed inside it
// starts a new line indented by the prefix's width.
void print_lines(std::FILE* to, const std::string& prefix, const std::string& text);
// The same lines as one text, without the last line end.
std::string lines_text(const std::string& prefix, const std::string& text);

// Calls its function once, on the main thread's event loop (whichever loop runs there, a
// dialog's own included), as soon as a stop signal has come, or from the event loop when one
// came before it was made; never after it is destroyed. How the owner of units hears Ctrl-C,
// SIGTERM and SIGHUP without looking (ConsoleDesk::installSignalHandlers must have run).
class QuitSignalListener {
 public:
  explicit QuitSignalListener(std::function<void()> listener);
  ~QuitSignalListener();
  QuitSignalListener(const QuitSignalListener&) = delete;
  QuitSignalListener& operator=(const QuitSignalListener&) = delete;
  void tell();

 private:
  std::function<void()> listener_;
  QObject context_;  // ends a tell still due when this goes
  bool told_ = false;
};

class ConsoleDesk : public EventDesk {
 public:
  struct Options {
    bool assumeYes = false;  // never wait for Enter
    std::FILE* err = stderr;
    std::FILE* out = stdout;
    // Told of every event before it is printed; may be null.
    RunListener* listener = nullptr;
    // Only errors: status texts, the upload lines and the script's messages (_DM) that need no
    // answer are not printed; the loader's messages (each tells of a fault) still are.
    bool quiet = false;
    // Where the desk's lines go (each without its line end); none: `err`.
    std::function<void(const std::string&)> say = nullptr;
    // The loader runs in a thread of its own (a unit of several or of a station): its owner
    // hears the signals and stops it with requestStop; its pauses wait for that.
    bool ownThread = false;
  };
  ConsoleDesk();
  explicit ConsoleDesk(Options options);
  ~ConsoleDesk() override;

  // Makes SIGINT and SIGTERM end the run cleanly (needs a QCoreApplication).
  void installSignalHandlers();
  void requestQuit();
  // Ends this desk's run only, from any thread: every pause returns at once and the loader
  // stops at its next wait or command. (The waits of the loader's thread are woken by the
  // caller, on that thread: see UnitThread.)
  void requestStop();

  void showOperatorMessage(const std::string& text) override;
  void setComposedStatus(const ShownText& text) override;
  void showProgress(const ProgressFacts& facts) override;
  void hideProgress() override;
  void processMessages() override;
  void sleepMs(int ms) override;
  std::int64_t nowMs() const override;
  bool quitRequested() const override;
  void waitForPort(ComPort& port, std::int64_t deadlineMs) override;

  // Passes what the unit said on to standard output; never blocks.
  void showUnitOutput(std::string_view bytes);
  // Ends the echo (giving a slow reader a moment) and says on standard error how much of the
  // unit's output was lost, if any.
  void finishUnitOutput();

  // How the port behind COM n is named in texts: `given` is what the operator gave (a device
  // path replaces the COM mention; empty or "COMn" keeps it), `device` the path it maps to.
  struct PortName {
    std::string given;
    std::string device;
  };
  void setPortNamer(std::function<std::optional<PortName>(int)> namer);
  // COM `com`, mentioned in the words `mention` ("COM1", "COM 1"), named as setPortNamer says:
  // "COM1 (/dev/ttyUSB0)", or the path the operator gave; `mention` itself without a namer.
  std::string portName(int com, const std::string& mention) const;
  // The text as this desk prints it: each port it mentions named, the menu hint left out.
  std::string printed(const ShownText& text) const;

  // What the loader was doing in an upload when it was stopped: "during the upload of PATH: K
  // of N blocks had gone out"; empty outside an upload.
  std::string uploadActivity() const;

 private:
  // The desk's own listener, added last: prints each event.
  struct Printer : RunListener {
    explicit Printer(ConsoleDesk& desk) : desk(desk) {}
    void onEvent(const RunEvent& event) override { desk.print(event); }
    ConsoleDesk& desk;
  };
  void print(const RunEvent& event);
  void say(const std::string& text);
  bool waitsForEnter() const;

  Options options_;
  bool uploading_ = false;
  Printer printer_;
  std::unique_ptr<UnitOutput> unitOutput_;
  std::function<std::optional<PortName>(int)> portNamer_;
  std::atomic<bool> stop_{false};
  std::mutex stopMutex_;
  std::condition_variable stopped_;
};

}  // namespace romwell
