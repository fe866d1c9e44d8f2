// PortBase: PortCore (what every port keeps the same way: number and COM map, line settings,
// output accounting, listeners, waker, lost state, the drain watch's decisions) on a Qt event
// loop. It adds the drain watch's timer, a single-shot precise QTimer; a port kind (QtComPort:
// a local device; Rfc2217Port: a server on the network) adds how it opens, closes, sends,
// receives and counts what it still holds, as PortCore's contract says.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

#include "link/port_core.h"

namespace romwell {

class PortBase : public QObject, public PortCore {
  Q_OBJECT

 public:
  // The device's lock is held already, by this process, through `descriptor` (a station's
  // PortHold, or the one a station handed to this unit's run): an open of that same device
  // takes no lock of its own. -1: none (the default). A kind that takes no lock (a port on the
  // network) ignores it.
  virtual void setLockHeldBy(int descriptor) { (void)descriptor; }

 protected:
  PortBase(ComMap map, std::chrono::milliseconds lineWatchInterval, QObject* parent);

  void startLookTimer(std::chrono::milliseconds wait) final { poll_.start(wait); }
  void stopLookTimer() final { poll_.stop(); }

 private:
  // The next look at the output: single-shot, set for when the pending output is due to have
  // left (while any is pending), or for the next look at the lines (while a waiter needs them).
  QTimer poll_;
};

}  // namespace romwell
