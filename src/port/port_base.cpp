#include "port/port_base.h"

namespace romwell {

PortBase::PortBase(ComMap map, std::chrono::milliseconds lineWatchInterval, QObject* parent)
    : QObject(parent), PortCore(std::move(map), lineWatchInterval) {
  // Every Qt object of a port is a child of it, so moving the port to another thread moves
  // them all (AnyComPort::moveToThread).
  poll_.setParent(this);
  poll_.setSingleShot(true);
  // The drain is due at a known moment: a coarse timer could fire up to 5 % of it late.
  poll_.setTimerType(Qt::PreciseTimer);
  connect(&poll_, &QTimer::timeout, this, [this] { look(); });
}

}  // namespace romwell
