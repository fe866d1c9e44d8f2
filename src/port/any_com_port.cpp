#include "port/any_com_port.h"

#include "link/com_names.h"

namespace romwell {

void AnyComPort::choose() {
  const bool network = serial_.address().onNetwork();
  if (network == network_) return;
  active().setOpen(false);
  network_ = network;
}

void AnyComPort::setOpen(bool open) {
  if (!open) {
    active().setOpen(false);
    return;
  }
  // A lost port is opened again under its kind of now; an open, healthy one stays as it is.
  if (!active().isOpen()) choose();
  try {
    active().setOpen(true);
    lastOpenError_.clear();
  } catch (const PortError& error) {
    lastOpenError_ = error.what();
    throw;
  }
}

void AnyComPort::setComNumber(int n) {
  if (n == serial_.comNumber()) return;
  const bool was_open = isOpen();
  active().setOpen(false);
  serial_.setComNumber(n);
  remote_.setComNumber(n);
  choose();
  if (was_open) setOpen(true);
}

void AnyComPort::setBaud(int baud) {
  serial_.setBaud(baud);
  remote_.setBaud(baud);
}

void AnyComPort::setDataBits(int bits) {
  serial_.setDataBits(bits);
  remote_.setDataBits(bits);
}

void AnyComPort::setParity(Parity parity) {
  serial_.setParity(parity);
  remote_.setParity(parity);
}

void AnyComPort::setStopBits(int bits) {
  serial_.setStopBits(bits);
  remote_.setStopBits(bits);
}

void AnyComPort::holdListeners(bool hold) {
  serial_.holdListeners(hold);
  remote_.holdListeners(hold);
}

void AnyComPort::setDataListener(DataListener listener) {
  serial_.setDataListener(listener);
  remote_.setDataListener(std::move(listener));
}

void AnyComPort::setWaker(Waker waker) {
  serial_.setWaker(waker);
  remote_.setWaker(std::move(waker));
}

void AnyComPort::setActivityListener(ActivityListener listener) {
  serial_.setActivityListener(listener);
  remote_.setActivityListener(std::move(listener));
}

}  // namespace romwell
