/*
 * Keeps one port object per address kind in ports_, made on first use, with active_ pointing at
 * the one in use. Setters store a value before passing it to the objects already made, so
 * portOfKind can replay the stored values onto one made later. The kind changes only through
 * choose, which setOpen and setComNumber call.
 */
#include "port/any_com_port.h"

#include "port/port_factory.h"

namespace romwell {

AnyComPort::AnyComPort(ComMap map) : map_(std::move(map)) {
  kind_ = map_.address(number_).kind;
  active_ = &portOfKind(kind_);
}

AnyComPort::~AnyComPort() = default;

PortBase& AnyComPort::portOfKind(PortAddress::Kind kind) {
  auto& port = ports_[kind];
  if (!port) {
    port = make_port_of_kind(kind, map_);
    port->setComNumber(number_);
    port->setLineSettings(line_);
    port->setLockHeldBy(lockHeldBy_);
    // Holds are a count, so they are replayed one by one: with holds_ at 2, a new port gets two
    // calls and needs two releases.
    for (int i = 0; i < holds_; ++i) port->holdListeners(true);
    port->setDataListener(dataListener_);
    port->setWaker(waker_);
    port->setActivityListener(activityListener_);
  }
  return *port;
}

void AnyComPort::moveToThread(QThread* thread) {
  // A port object made later is made on the thread that uses the port by then.
  for (auto& [kind, port] : ports_) port->moveToThread(thread);
}

void AnyComPort::choose() {
  const PortAddress::Kind kind = map_.address(number_).kind;
  if (kind == kind_) return;
  // Closed while active_ still points at the old kind's object; after the switch nothing here
  // would close it.
  active_->setOpen(false);
  kind_ = kind;
  active_ = &portOfKind(kind);
}

void AnyComPort::setOpen(bool open) {
  if (!open) {
    active_->setOpen(false);
    return;
  }
  // A lost port is opened again under its kind of now; an open, healthy one stays as it is.
  if (!active_->isOpen()) choose();
  active_->setOpen(true);
}

void AnyComPort::setComNumber(int n) {
  if (n == number_) return;
  // Read before the close below, which would otherwise make it false and skip the reopen.
  const bool was_open = isOpen();
  active_->setOpen(false);
  number_ = n;
  for (auto& [kind, port] : ports_) port->setComNumber(n);
  choose();
  // If this reopen throws, the new number stays in force.
  if (was_open) setOpen(true);
}

void AnyComPort::setBaud(int baud) {
  line_.baud = baud;
  for (auto& [kind, port] : ports_) port->setBaud(baud);
}

void AnyComPort::setDataBits(int bits) {
  line_.dataBits = bits;
  for (auto& [kind, port] : ports_) port->setDataBits(bits);
}

void AnyComPort::setParity(Parity parity) {
  line_.parity = parity;
  for (auto& [kind, port] : ports_) port->setParity(parity);
}

void AnyComPort::setStopBits(int bits) {
  line_.stopBits = bits;
  for (auto& [kind, port] : ports_) port->setStopBits(bits);
}

void AnyComPort::setLockHeldBy(int descriptor) {
  lockHeldBy_ = descriptor;
  for (auto& [kind, port] : ports_) port->setLockHeldBy(descriptor);
}

void AnyComPort::holdListeners(bool hold) {
  // A release without a hold stays at 0 instead of reaching -1, which would cancel the next hold.
  holds_ = std::max(0, holds_ + (hold ? 1 : -1));
  for (auto& [kind, port] : ports_) port->holdListeners(hold);
}

void AnyComPort::setDataListener(DataListener listener) {
  // From here on only the member holds the listener; the parameter has been moved from.
  dataListener_ = std::move(listener);
  for (auto& [kind, port] : ports_) port->setDataListener(dataListener_);
}

void AnyComPort::setWaker(Waker waker) {
  waker_ = std::move(waker);
  for (auto& [kind, port] : ports_) port->setWaker(waker_);
}

void AnyComPort::setActivityListener(ActivityListener listener) {
  activityListener_ = std::move(listener);
  for (auto& [kind, port] : ports_) port->setActivityListener(activityListener_);
}

}  // namespace romwell
