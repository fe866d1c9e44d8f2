// EventDesk: a desk that reports what the loader does as typed events (run_events.h).
//
// The loader talks to its host through the Desk; a host built on this class does not show a
// message, a status text or the progress window in its overrides of those calls. It listens to
// the events the calls become, like every other consumer of the run (the console printer, the
// progress line, the record, the parent of several units, the desktop's windows): each listener
// gets each event in the order they were added, before the next one is made.
//
// What becomes an event:
//   showMessage / showComposedMessage       MessageShown (fromScript false)
//   showOperatorMessage                     MessageShown (fromScript true)
//   setStatusText / setComposedStatus       StatusShown (also the blank "busy" text)
//   showProgress / stepProgress / hideProgress
//                                           UploadStarted / UploadProgress / UploadFinished
//   blockHandedOver / uploadEnded           BlockHandedOver / UploadChecked
//   waitStarting / waitEnded                WaitStarted / WaitEnded
//   portLost                                PortLost
//   commandsAvailable, scriptRunning, loaderBusy, portChosen, lineRateSet, linesWatched,
//   terminalWanted, terminalLookSet         the event of the same name
// The rest of the desk (the operator's questions, time, waits) stays the host's own.
#pragma once

#include <string>
#include <vector>

#include "core/desk.h"
#include "core/run_events.h"

namespace romwell {

class EventDesk : public Desk {
 public:
  // `listener` hears every later event, after the listeners added before it.
  void addListener(RunListener& listener) { listeners_.push_back(&listener); }

  void showMessage(const std::string& text) override { showComposedMessage(ShownText(text)); }
  void showComposedMessage(const ShownText& text) override;
  void showOperatorMessage(const std::string& text) override;
  void setStatusText(const std::string& text) override { setComposedStatus(ShownText(text)); }
  void setComposedStatus(const ShownText& text) override;
  void showProgress(const ProgressFacts& facts) override;
  void stepProgress() override;
  void hideProgress() override;
  void waitStarting(WaitKind kind, const std::string& what, std::int64_t ms) override;
  void waitEnded() override;
  void blockHandedOver(std::string_view bytes) override;
  void uploadEnded(bool complete) override;
  void portLost(const PortError& error) override;
  void commandsAvailable(bool available) override { publish(event::CommandsAvailable{available}); }
  void scriptRunning(bool running) override { publish(event::ScriptRunning{running}); }
  void loaderBusy(bool busy) override { publish(event::LoaderBusy{busy}); }
  void portChosen(std::optional<int> com) override { publish(event::PortChosen{com}); }
  void lineRateSet(int baud) override { publish(event::LineRateSet{baud}); }
  void linesWatched() override { publish(event::LinesWatched{}); }
  void terminalWanted() override { publish(event::TerminalWanted{}); }
  void terminalLookSet(const TerminalLook& look) override { publish(event::TerminalLookSet{look}); }

  // Blocks handed to the port, of the total, in the current or last upload (a shorter last
  // block and the one empty block of an empty file counted), and that upload's file.
  int blocksSent() const { return steps_; }
  int blocksTotal() const { return blocks_; }
  const std::string& uploadPath() const { return uploadPath_; }

 protected:
  // Hands `event` to every listener.
  void publish(const RunEvent& event);

 private:
  std::vector<RunListener*> listeners_;
  int steps_ = 0;
  int blocks_ = 0;
  std::string uploadPath_;
};

}  // namespace romwell
