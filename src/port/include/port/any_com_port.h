// AnyComPort: the tool's one port, whichever kind COM n names in its COM map. The kind of the
// address COM n maps to picks the port object (make_port_of_kind: a local serial port, a port
// on the network), again at every open and number change, so the settings file's COM number,
// the COM Port menu and romwell-run reach any kind unchanged.
//
// Line settings, the number, listeners, the waker, listener holds and a held lock reach every
// port object made so far and each one made later, so the one in use always has them; every
// other operation goes to the port in use.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/com_port.h"
#include "port/port_base.h"

class QThread;

namespace romwell {

class AnyComPort : public ComPort {
 public:
  // The port on COM 1 of `map`, closed.
  explicit AnyComPort(ComMap map);
  ~AnyComPort() override;

  bool isOpen() const override { return active_->isOpen(); }
  std::string lostReason() const override { return active_->lostReason(); }
  PortError lostError() const override { return active_->lostError(); }
  void setOpen(bool open) override;
  int comNumber() const override { return number_; }
  void setComNumber(int n) override;
  bool isPortAvailable(int n) const override { return IsPortAvailable(n, map_); }

  int baud() const override { return line_.baud; }
  void setBaud(int baud) override;
  int dataBits() const override { return line_.dataBits; }
  void setDataBits(int bits) override;
  Parity parity() const override { return line_.parity; }
  void setParity(Parity parity) override;
  int stopBits() const override { return line_.stopBits; }
  void setStopBits(int bits) override;

  int outBuffFree() const override { return active_->outBuffFree(); }
  int outBuffUsed() const override { return active_->outBuffUsed(); }
  void putString(std::string_view text) override { active_->putString(text); }
  void putBlock(const char* data, int length) override { active_->putBlock(data, length); }
  void flushOutBuffer() override { active_->flushOutBuffer(); }

  void flushInBuffer() override { active_->flushInBuffer(); }
  bool charReady() const override { return active_->charReady(); }
  std::optional<std::uint8_t> getChar() override { return active_->getChar(); }

  bool cts() const override { return active_->cts(); }
  bool dcd() const override { return active_->dcd(); }

  // See PortBase::setLockHeldBy (a port on the network takes no lock).
  void setLockHeldBy(int descriptor);

  void holdListeners(bool hold) override;
  void setDataListener(DataListener listener) override;
  void setWaker(Waker waker) override;
  void setActivityListener(ActivityListener listener) override;

  // Hands the port, open or closed, to `thread`'s event loop: every port object made so far
  // goes there with all its parts, and is used only on that thread from then on. Called on the
  // thread the port is on now, with no waker or listener of that thread's left on it.
  void moveToThread(QThread* thread);

  // Which port each COM number names.
  const ComMap& comMap() const { return map_; }
  // True while COM n names a port on the network.
  bool onNetwork() const { return kind_ != PortAddress::Kind::Device; }

 private:
  // Makes the active port the one of the kind COM n maps to now (made on first use and handed
  // everything the others have); the one in use before is closed.
  void choose();
  PortBase& portOfKind(PortAddress::Kind kind);

  ComMap map_;
  int number_ = 1;
  LineSettings line_;
  int holds_ = 0;
  int lockHeldBy_ = -1;
  DataListener dataListener_;
  Waker waker_;
  ActivityListener activityListener_;
  std::map<PortAddress::Kind, std::unique_ptr<PortBase>> ports_;
  PortAddress::Kind kind_ = PortAddress::Kind::Device;
  PortBase* active_ = nullptr;
};

}  // namespace romwell
