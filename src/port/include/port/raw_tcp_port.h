// RawTcpPort: the tool's serial port when COM n names tcp://HOST:PORT, the raw socket of a
// serial device server (ser2net's tcp accepter, a device server's "raw" or "TCP server" mode):
// the line's bytes go both ways as they are over the connection NetworkPort keeps.
//
// The server's line is set up on the server: rate and framing are only stored here, for the
// output's pacing (pending output is never less than the stored rate allows the line to have
// sent). There are no modem lines to read: CTS counts as asserted and DCD as clear, and
// discarding drops only what is held here.
#pragma once

#include "port/network_port.h"

namespace romwell {

class RawTcpPort : public NetworkPort {
  Q_OBJECT

 public:
  // The port on COM 1 of `map`, closed.
  explicit RawTcpPort(ComMap map, QObject* parent = nullptr);

 protected:
  // The line is the server's: nothing to send.
  void applyLineSetting(LineSetting) override {}
};

}  // namespace romwell
