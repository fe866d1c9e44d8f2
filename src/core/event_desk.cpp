/*
 * Turns the loader's calls on its desk into typed events and hands each one to the listeners
 * before the call returns. The only state it works out itself is the block count of the current
 * upload, which showProgress() starts and stepProgress() advances.
 */
#include "core/event_desk.h"

#include "core/com_port.h"

namespace romwell {

// Listeners are held by pointer, so they must outlive the desk's last event, and none may be added
// from within onEvent(), as that could invalidate this loop.
void EventDesk::publish(const RunEvent& event) {
  for (RunListener* listener : listeners_) listener->onEvent(event);
}

void EventDesk::showComposedMessage(const ShownText& text) {
  publish(event::MessageShown{text, false});
}

void EventDesk::showOperatorMessage(const std::string& text) {
  publish(event::MessageShown{ShownText(text), true});
}

void EventDesk::setComposedStatus(const ShownText& text) {
  publish(event::StatusShown{text});
}

void EventDesk::showProgress(const ProgressFacts& facts) {
  steps_ = 0;
  // Whole blocks, then a shorter last one; an empty file still goes through one empty block.
  blocks_ = facts.blocks + (facts.size % kBlockSize != 0 || facts.size == 0 ? 1 : 0);
  uploadPath_ = facts.path;
  publish(event::UploadStarted{facts, blocks_});
}

void EventDesk::stepProgress() {
  ++steps_;
  publish(event::UploadProgress{steps_, blocks_});
}

// The counts and the path stay as they are, so blocksSent() and its companions still answer after
// the upload.
void EventDesk::hideProgress() {
  publish(event::UploadFinished{steps_, blocks_, uploadPath_});
}

void EventDesk::waitStarting(WaitKind kind, const std::string& what, std::int64_t ms) {
  publish(event::WaitStarted{kind, what, ms});
}

void EventDesk::waitEnded() {
  publish(event::WaitEnded{});
}

void EventDesk::blockHandedOver(std::string_view bytes) {
  publish(event::BlockHandedOver{bytes});
}

void EventDesk::uploadEnded(bool complete) {
  publish(event::UploadChecked{complete});
}

void EventDesk::portLost(const PortError& error) {
  publish(event::PortLost{error.label(), error.reason()});
}

}  // namespace romwell
