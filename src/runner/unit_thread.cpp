#include "runner/unit_thread.h"

#include <QMetaObject>
#include <QThread>
#include <exception>
#include <memory>
#include <mutex>

#include "port/qt_wait.h"

namespace romwell::run {

class UnitThread::Worker : public QThread, public UnitSink {
 public:
  Worker(UnitThread& owner, UnitJob job, PortTarget target, ComMap comMap, RunRecord& record,
         UnitRole role)
      : owner_(owner),
        job_(std::move(job)),
        target_(std::move(target)),
        comMap_(std::move(comMap)),
        record_(record),
        role_(std::move(role)) {
    role_.sink = this;
  }

  void onUnitEvent(UnitEvent event) override {
    UnitThread* owner = &owner_;
    QMetaObject::invokeMethod(
        &owner_.receiver_,
        [owner, event = std::move(event)] {
          if (std::holds_alternative<unit_event::Finished>(event)) owner->finished_ = true;
          owner->onEvent_(event);
        },
        Qt::QueuedConnection);
  }

  void stop() {
    const std::lock_guard lock(mutex_);
    stopAsked_ = true;
    if (unit_ == nullptr) return;
    unit_->requestStop();
    // The waits of the unit's thread are ended on that thread: its wait processes this.
    QMetaObject::invokeMethod(context_, [] { qt_wake_all_waits(); }, Qt::QueuedConnection);
  }

 protected:
  void run() override {
    QObject context;  // this thread's: what stop() posts to
    bool told = false;
    try {
      auto unit = std::make_unique<UnitRun>(job_, target_, comMap_, record_, std::move(role_));
      {
        const std::lock_guard lock(mutex_);
        unit_ = unit.get();
        context_ = &context;
        if (stopAsked_) unit->requestStop();
      }
      // A stop from now on finds no unit: the run is over.
      const auto forget = [this] {
        const std::lock_guard lock(mutex_);
        unit_ = nullptr;
        context_ = nullptr;
      };
      try {
        unit->run();
      } catch (...) {
        forget();
        throw;
      }
      told = true;
      forget();
    } catch (const std::exception& e) {
      onUnitEvent(unit_event::Said{std::string("romwell-run: the unit's run failed: ") + e.what()});
    } catch (...) {
      onUnitEvent(unit_event::Said{"romwell-run: the unit's run failed"});
    }
    {
      const std::lock_guard lock(mutex_);
      unit_ = nullptr;
      context_ = nullptr;
    }
    if (!told) onUnitEvent(unit_event::Finished{Outcome::Interrupted, kExitFailed, 0});
  }

 private:
  UnitThread& owner_;
  const UnitJob job_;
  const PortTarget target_;
  const ComMap comMap_;
  RunRecord& record_;
  UnitRole role_;
  std::mutex mutex_;  // guards unit_, context_ and stopAsked_
  UnitRun* unit_ = nullptr;
  QObject* context_ = nullptr;
  bool stopAsked_ = false;
};

UnitThread::UnitThread(std::function<void(const UnitEvent&)> onEvent)
    : onEvent_(std::move(onEvent)) {}

UnitThread::~UnitThread() {
  if (worker_) {
    worker_->stop();
    worker_->wait();
  }
}

void UnitThread::start(UnitJob job, PortTarget target, ComMap comMap, RunRecord& record,
                       UnitRole role) {
  AnyComPort* handed = role.openPort.get();
  worker_ = std::make_unique<Worker>(*this, std::move(job), std::move(target),
                                     std::move(comMap), record, std::move(role));
  // The open port goes to the unit's thread before that thread runs: it is used there only.
  if (handed != nullptr) handed->moveToThread(worker_.get());
  worker_->start();
}

void UnitThread::stop() {
  if (worker_) worker_->stop();
}

bool UnitThread::running() const {
  return worker_ && !finished_;
}

}  // namespace romwell::run
