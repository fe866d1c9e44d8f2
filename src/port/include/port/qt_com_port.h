// QtComPort: the tool's serial port over QSerialPort.
//
// 8N1 at 38400 as created, RTS/CTS hardware flow control, DTR raised, exclusive open, a
// 4096-byte receive buffer (the driver holds the unit off with RTS when it fills). Pending
// output is what the port holds back while the driver is full (on Windows, what QSerialPort
// still buffers) plus what the driver still holds (TIOCOUTQ where it exists), so "drained"
// means on the line. A device that cannot report modem lines (a
// pseudo-terminal) reports CTS asserted and DCD clear; a device named with "?ignore-cts" (a
// three-wire cable) reports CTS asserted always. On Windows the driver's queue is the comm
// status's output count. A device that goes away (a pulled USB adapter, a closed
// pseudo-terminal; on Windows a resource or permission error) leaves the port lost: it reports
// why, and every operation raises PortError with that reason until the port is opened again.
#pragma once

#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <string>

#include "port/port_base.h"

namespace romwell {

class QtComPort : public PortBase {
  Q_OBJECT

 public:
  // The port on COM 1 of `map`, closed.
  explicit QtComPort(ComMap map, QObject* parent = nullptr);
  ~QtComPort() override;

  void flushOutBuffer() override;

  void flushInBuffer() override;
  bool charReady() const override;
  std::optional<std::uint8_t> getChar() override;

  bool cts() const override;
  bool dcd() const override;

  // The device path in use (or to be used) for the current number, without "?ignore-cts", as
  // the serial port library opens it (a path that is not UTF-8: the device it leads to).
  QString deviceName() const;

  void setLockHeldBy(int descriptor) override { lockHeldBy_ = descriptor; }

 protected:
  bool deviceOpen() const override { return serial_.isOpen(); }
  void openDevice() override;
  void closeDevice() override;
  void applyLineSetting(LineSetting which) override;
  void send(const char* data, std::int64_t length) override;
  std::int64_t pendingOutput() const override;
  // The device as named, in its own bytes.
  std::string labelDevice() const override;
  void beforePoll() override;
  std::int64_t nextLookUs() const override;
  bool watchLines() const override;
  bool pollLines() override;
  void stopWatching() override;

 private:
  // What each system does its own way (qt_com_port_posix.cpp, qt_com_port_win.cpp).
  // Called once the device is open, before anything is sent: refuses a device another loader
  // holds (PortError, the device closed again).
  void claimDevice();
  // Called once the device is set up: starts what tells of room in the driver and of a device
  // that has gone away.
  void startDeviceWatch();
  int driverPending() const;
  // True when `error` can mean the device has gone away.
  static bool isDeviceFailure(QSerialPort::SerialPortError error);
  // What a lost device is reported with.
  std::string goneReason() const;
  bool deviceHungUp() const;
#ifndef _WIN32
  // Writes what the driver takes now (PortError when the device has failed); returns how much.
  std::size_t writeToDriver(const char* data, std::size_t length);
  // Hands held bytes to the driver (when it has room again); tells the waiters once none are
  // held.
  void onRoom();
  void watchRoom(bool on);
  // Counts `taken` bytes into the driver's run of room; when it refused some (`refused`), sets
  // when the bytes held are due to fit and ends the run.
  void noteTaken(std::size_t taken, bool refused);
  // True when `fd` is the device whose lock lockHeldBy_ holds for this process.
  bool lockedHere(int fd) const;
#else
  // Asks the driver for the comm status while the port is open.
  void checkAlive();
#endif
  void onReadyRead();
  void onError(QSerialPort::SerialPortError error);

  QSerialPort serial_;
  bool modemLines_ = true;
  int lockHeldBy_ = -1;
  bool lastCts_ = true;
  std::string held_;  // POSIX: output the driver refused while full, handed over in order later
  int heldMisses_ = 0;  // looks in a row at which the driver took none of held_
  // POSIX: when held_ is due to fit in the driver (steady clock, microseconds).
  std::int64_t heldDueUs_ = 0;
  // POSIX: the driver's run of room since it last refused bytes: when it first took some again
  // (-1: not since), and how many it has taken since.
  std::int64_t roomSinceUs_ = -1;
  std::int64_t roomTaken_ = 0;
#ifndef _WIN32
  // Tells when the driver has room again, enabled only while bytes are held.
  std::unique_ptr<QSocketNotifier> roomWatch_;
  bool inRoomSignal_ = false;  // onRoom() runs, from roomWatch_'s own signal
#else
  QTimer aliveCheck_;
#endif
};

}  // namespace romwell
