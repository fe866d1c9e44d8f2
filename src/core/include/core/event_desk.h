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
// The rest of the desk (buttons, windows, time, waits) stays the host's own.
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
