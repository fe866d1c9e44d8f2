// PortHold: a serial device held open and locked by a production station while a unit is on
// it, so that no second loader takes the unit between the station's probes and its loads, and
// so that an unplug however short is seen.
//
// The hold is a descriptor of the device of its own, never read from or written to, with the
// same exclusive lock a loader's open port takes (flock, which holds for root too). While it
// is held, a port of this process (the station's probe) or of a unit process the descriptor
// was handed to opens the device without a lock of its own (QtComPort::setLockHeldBy): the
// lock is theirs already.
//
// A device that goes away while held (a USB adapter pulled out, a pseudo-terminal closed by
// its other side) leaves the descriptor hung up for good, even when a device of the same name
// is back at once: hungUp() tells it however short the unplug was.
//
// On Windows a COM port cannot be opened twice, even by one process: there is nothing to hold
// between loads, and take() reports Unsupported.
#pragma once

#include <string>

namespace romwell {

class PortHold {
 public:
  enum class Taken {
    Held,         // the device is held (or was held already)
    Busy,         // another loader holds it (its lock, or an exclusive open)
    Missing,      // there is no such device
    Failed,       // it could not be opened (access, not a terminal, ...)
    Unsupported,  // nothing to hold on this system or for this kind of port
  };

  PortHold() = default;
  ~PortHold();
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;

  // Opens and locks `device` (a path; "?ignore-cts" already taken off) unless it is held.
  Taken take(const std::string& device);
  // Lets the device go (closes the descriptor, and with it the lock). Nothing when not held.
  void release();
  bool held() const { return fd_ >= 0; }
  // The descriptor of the hold (-1 when not held): what a port opening the same device is
  // told, and what a unit process is handed.
  int descriptor() const { return fd_; }
  // True when the held device has gone away since it was taken (hang-up, error).
  bool hungUp() const;
  // Clears the terminal's exclusive mode, which a unit process that was killed may have left
  // set on the device (its close never ran): the station's own next open would be refused
  // without it, unless it runs as root.
  void clearExclusive() const;

 private:
  int fd_ = -1;
};

}  // namespace romwell
