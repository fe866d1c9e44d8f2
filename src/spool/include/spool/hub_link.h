// HubLink: a station's link to romwell-hub. It owns the spool and the sender, which runs on a
// thread of its own: the units' threads only append to the spool (a write to a local file), and
// the owner's thread only hears the notices. Loading never waits on the hub.
//
//   HubLink hub(config);
//   if (!hub.open(error)) ...;            // the spool folder made, the sender started
//   hub.onNotice = [](const Notice& n) { ... };   // on the thread that made the link
//   record.setSpool(&hub.spool());        // every record line goes through the spool
//   ... the run ...
//   hub.finish();                         // at most kFinishGrace to send what is left
#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "spool/hub_config.h"
#include "spool/hub_notice.h"
#include "spool/spool.h"

class QThread;

namespace romwell::spool {

class HubSender;

// How long a program that ends waits for the sender to send what it can.
inline constexpr std::chrono::milliseconds kFinishGrace{2'000};

class HubLink : public QObject {
 public:
  explicit HubLink(HubConfig config);
  ~HubLink() override;

  // False with `error` set when the spool folder cannot be made or written.
  bool open(std::string& error);
  Spool& spool() { return spool_; }
  const HubConfig& config() const { return config_; }

  // Each notice, on the thread that made the link, as its event loop runs.
  std::function<void(const Notice&)> onNotice;

  // The program ends: every stream of the spool ends, the sender has at most `grace` to send
  // what is left (a failed attempt ends the wait), then stops; the notices not yet heard are
  // heard, and a last one says what stays in the spool. The lines left in the spool.
  std::int64_t finish(std::chrono::milliseconds grace = kFinishGrace);

 private:
  void post(Notice notice);

  HubConfig config_;
  Spool spool_;
  std::unique_ptr<QThread> thread_;
  HubSender* sender_ = nullptr;  // lives on thread_
  std::mutex idleMutex_;
  std::condition_variable idleChanged_;
  bool idle_ = false;
  bool finished_ = false;
};

}  // namespace romwell::spool
