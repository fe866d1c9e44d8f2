#include "shell/port_watch.h"

#include "core/com_port.h"

namespace romwell {

PortWatch::PortWatch(ComPort& port, QObject* parent) : QObject(parent), port_(port) {
  connect(&timer_, &QTimer::timeout, this, [this] { look(); });
}

void PortWatch::start() {
  timer_.start(waiting() ? kRetryInterval : kLookInterval);
}

void PortWatch::stop() {
  timer_.stop();
}

void PortWatch::look() {
  if (busy_ && busy_()) return;
  if (!waiting()) {
    const std::string reason = port_.lostReason();
    if (reason.empty() || port_.comNumber() <= 0) return;
    lostNumber_ = port_.comNumber();
    if (timer_.isActive()) timer_.setInterval(kRetryInterval);
    emit lost(QString::fromLocal8Bit(reason.c_str()));
    return;
  }
  // Someone else has dealt with the port: opened it (again or another one) or closed it.
  const bool closedByOthers = port_.lostReason().empty() && !closedByFailedOpen_;
  if (port_.isOpen() || closedByOthers || port_.comNumber() != lostNumber_) {
    lostNumber_ = 0;
    closedByFailedOpen_ = false;
    if (timer_.isActive()) timer_.setInterval(kLookInterval);
    return;
  }
  tryReopen();
}

void PortWatch::tryReopen() {
  // Asked first, so that the port stays lost (not closed) while its device is away: a script
  // started meanwhile then reports the lost device, not a port nobody opened.
  if (!port_.isPortAvailable(lostNumber_)) return;
  try {
    port_.setOpen(true);
  } catch (const PortError&) {
    // There, but not yet usable: tried again at the next look. The failed open has left the
    // port closed rather than lost.
    closedByFailedOpen_ = true;
    return;
  }
  const int number = lostNumber_;
  lostNumber_ = 0;
  closedByFailedOpen_ = false;
  if (timer_.isActive()) timer_.setInterval(kLookInterval);
  emit restored(number);
}

}  // namespace romwell
