/*
 * Joins a spool to a sender that runs on a thread of its own. Calls to the sender are queued to
 * that thread, and notices are queued back to the owner's through post. finish has work to do only
 * after a successful open; it ends the streams, flushes, stops and joins in that order, and the
 * destructor runs it with no grace.
 */
#include "spool/hub_link.h"

#include <QCoreApplication>
#include <QThread>

#include "hub_sender.h"

namespace romwell::spool {

HubLink::HubLink(HubConfig config) : config_(std::move(config)) {}

HubLink::~HubLink() {
  // Whoever listened may be gone already: a link ended here says nothing.
  onNotice = nullptr;
  finish(std::chrono::milliseconds(0));
}

bool HubLink::open(std::string& error) {
  spool_.setNotify([this](Notice notice) { post(std::move(notice)); });
  if (!spool_.open(config_.spoolFolder, config_.spoolMaxBytes, error)) return false;
  thread_ = std::make_unique<QThread>();
  thread_->setObjectName(QStringLiteral("hub sender"));
  sender_ = new HubSender(
      spool_, config_, [this](Notice notice) { post(std::move(notice)); },
      [this] {
        const std::lock_guard lock(idleMutex_);
        idle_ = true;
        idleChanged_.notify_all();
      });
  sender_->moveToThread(thread_.get());
  QObject::connect(thread_.get(), &QThread::finished, sender_, &QObject::deleteLater);
  HubSender* sender = sender_;
  // Set before the thread starts, so the wake function is in place when the sender first arms it.
  // The call is queued, so a writer does not wait for the sender.
  spool_.setWake([sender] { QMetaObject::invokeMethod(sender, [sender] { sender->wake(); }); });
  thread_->start();
  QMetaObject::invokeMethod(sender_, [sender] { sender->start(); });
  return true;
}

void HubLink::post(Notice notice) {
  // Heard on the link's own thread, in its event loop: never on a unit's or the sender's.
  QMetaObject::invokeMethod(
      this,
      [this, notice = std::move(notice)] {
        // onNotice is read at delivery, so a notice posted during open still reaches a handler set
        // afterwards.
        if (onNotice) onNotice(notice);
      },
      Qt::QueuedConnection);
}

std::int64_t HubLink::finish(std::chrono::milliseconds grace) {
  // Without a successful open there is no thread, and a second call, such as the destructor's,
  // finds the work done: both return 0.
  if (finished_ || !thread_) return 0;
  finished_ = true;
  spool_.endAll();
  HubSender* sender = sender_;
  {
    const std::lock_guard lock(idleMutex_);
    // The sender may have gone idle earlier in the run; a leftover true would end the wait below
    // at once.
    idle_ = false;
  }
  QMetaObject::invokeMethod(sender, [sender] { sender->flushNow(); });
  {
    std::unique_lock lock(idleMutex_);
    idleChanged_.wait_for(lock, grace, [this] { return idle_; });
  }
  // Blocks until stop has run on the sender's thread, so no request is in flight when its event
  // loop quits.
  QMetaObject::invokeMethod(sender, [sender] { sender->stop(); }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
  spool_.setWake({});
  // What the sender said while the program ended.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  const std::int64_t dropped = spool_.droppedLines();
  if (dropped > 0 && onNotice) {
    onNotice(Notice{Notice::Kind::SpoolFull,
                    "hub: " + std::to_string(dropped) + (dropped == 1 ? " line was" : " lines were") +
                        " left out of the hub's copy: the spool " + spool_.folder().toStdString() +
                        " was full (the record has them)"});
  }
  const std::int64_t left = spool_.pendingLines();
  if (left > 0 && onNotice) {
    onNotice(Notice{Notice::Kind::LeftInSpool,
                    "hub: " + std::to_string(left) + (left == 1 ? " line" : " lines") +
                        " kept in the spool " + spool_.folder().toStdString() +
                        ": the next run with this spool sends them first"});
  }
  return left;
}

}  // namespace romwell::spool
