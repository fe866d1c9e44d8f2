// AnyComPort: the tool's one port, whichever kind COM n names in its COM map. A device name
// (COMn on Windows, a device path on Linux) is a local serial port (QtComPort);
// rfc2217://HOST:PORT is a port on the network (Rfc2217Port). The kind is chosen again at every
// open and number change, so the settings file's COM number, the COM Port menu and romwell-run
// reach either unchanged.
//
// Line settings, the number, listeners, the waker and listener holds reach both ports, so the
// one in use always has them; every other operation goes to the port in use.
#pragma once

#include <string>

#include "core/com_port.h"
#include "port/qt_com_port.h"
#include "port/rfc2217_port.h"

namespace romwell {

class AnyComPort : public ComPort {
 public:
  // The port on COM 1 of `map`, closed.
  explicit AnyComPort(ComMap map) : serial_(map), remote_(std::move(map)) {}
  ~AnyComPort() override = default;

  bool isOpen() const override { return active().isOpen(); }
  std::string lostReason() const override { return active().lostReason(); }
  PortError lostError() const override { return active().lostError(); }
  void setOpen(bool open) override;
  int comNumber() const override { return serial_.comNumber(); }
  void setComNumber(int n) override;
  bool isPortAvailable(int n) const override { return IsPortAvailable(n, comMap()); }

  int baud() const override { return serial_.baud(); }
  void setBaud(int baud) override;
  int dataBits() const override { return serial_.dataBits(); }
  void setDataBits(int bits) override;
  Parity parity() const override { return serial_.parity(); }
  void setParity(Parity parity) override;
  int stopBits() const override { return serial_.stopBits(); }
  void setStopBits(int bits) override;

  int outBuffFree() const override { return active().outBuffFree(); }
  int outBuffUsed() const override { return active().outBuffUsed(); }
  void putString(std::string_view text) override { active().putString(text); }
  void putBlock(const char* data, int length) override { active().putBlock(data, length); }
  void flushOutBuffer() override { active().flushOutBuffer(); }

  void flushInBuffer() override { active().flushInBuffer(); }
  bool charReady() const override { return active().charReady(); }
  std::optional<std::uint8_t> getChar() override { return active().getChar(); }

  bool cts() const override { return active().cts(); }
  bool dcd() const override { return active().dcd(); }

  // See QtComPort::setLockHeldBy (a port on the network takes no lock).
  void setLockHeldBy(int descriptor) { serial_.setLockHeldBy(descriptor); }

  void holdListeners(bool hold) override;
  void setDataListener(DataListener listener) override;
  void setWaker(Waker waker) override;
  void setActivityListener(ActivityListener listener) override;

  // Which port each COM number names.
  const ComMap& comMap() const { return serial_.comMap(); }
  // True while COM n names a port on the network.
  bool onNetwork() const { return network_; }

 private:
  ComPort& active() { return network_ ? static_cast<ComPort&>(remote_) : serial_; }
  const ComPort& active() const {
    return network_ ? static_cast<const ComPort&>(remote_) : serial_;
  }
  void choose();  // picks the kind by the name COM n maps to now; the other one is closed

  QtComPort serial_;
  Rfc2217Port remote_;
  bool network_ = false;
};

}  // namespace romwell
