// QtComPort: the tool's serial port over QSerialPort.
//
// 8N1 at 38400 as created, RTS/CTS hardware flow control, DTR raised, exclusive open, a
// 4096-byte receive buffer (the driver holds the unit off with RTS when it fills). Pending
// output is what QSerialPort still buffers plus what the driver still holds (TIOCOUTQ where
// it exists), so "drained" means on the line. A device that cannot report modem lines (a
// pseudo-terminal) reports CTS asserted and DCD clear; a device named with "?ignore-cts" (a
// three-wire cable) reports CTS asserted always. On Windows the driver's queue is the comm
// status's output count. A device that goes away (a pulled USB adapter, a closed
// pseudo-terminal; on Windows a resource or permission error) leaves the port lost: it reports
// why, and every operation raises PortError with that reason until the port is opened again.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QTimer>

#include "core/com_port.h"

namespace romwell {

class QtComPort : public QObject, public ComPort {
  Q_OBJECT

 public:
  explicit QtComPort(QObject* parent = nullptr);
  ~QtComPort() override;

  bool isOpen() const override;
  std::string lostReason() const override { return lost_; }
  PortError lostError() const override {
    return PortError(lostWhy_, PortError::Kind::Lost, lostLabel_);
  }
  void setOpen(bool open) override;
  int comNumber() const override { return number_; }
  void setComNumber(int n) override;
  bool isPortAvailable(int n) const override;

  int baud() const override { return baud_; }
  void setBaud(int baud) override;
  int dataBits() const override { return dataBits_; }
  void setDataBits(int bits) override;
  Parity parity() const override { return parity_; }
  void setParity(Parity parity) override;
  int stopBits() const override { return stopBits_; }
  void setStopBits(int bits) override;

  int outBuffFree() const override;
  int outBuffUsed() const override;
  void putString(std::string_view text) override;
  void putBlock(const char* data, int length) override;
  void flushOutBuffer() override;

  void flushInBuffer() override;
  bool charReady() const override;
  std::optional<std::uint8_t> getChar() override;

  bool cts() const override;
  bool dcd() const override;

  void holdListeners(bool hold) override;
  void setDataListener(DataListener listener) override { dataListener_ = std::move(listener); }
  void setWaker(Waker waker) override;
  void setActivityListener(ActivityListener listener) override {
    activityListener_ = std::move(listener);
  }

  // The device path in use (or to be used) for the current number, without "?ignore-cts".
  QString deviceName() const;
  // "COMn (device)", as messages name the port.
  std::string portLabel() const;

 private:
  void usable() const;  // PortError unless open and healthy
  void write(const char* data, qint64 length);
  int driverPending() const;
  void applyLineSettings();
  void onReadyRead();
  void onError(QSerialPort::SerialPortError error);
  bool deviceHungUp() const;
  void markLost(const std::string& why);
  void onPoll();
  void checkAlive();
  void updatePolling();
  void wake();

  QSerialPort serial_;
  QTimer poll_;        // watches the driver's queue and CTS while output is pending or CTS is low
  QTimer aliveCheck_;  // Windows: asks the driver for the comm status while the port is open
  int number_ = 1;
  int baud_ = kDefaultBaud;
  int dataBits_ = 8;
  Parity parity_ = Parity::None;
  int stopBits_ = 1;
  std::string lost_;  // why the device went away while open; empty while it is healthy
  // lost_ in its two parts: the port\'s label when it was lost, and why.
  std::string lostLabel_;
  std::string lostWhy_;
  bool modemLines_ = true;
  bool ignoreCts_ = false;  // the name ended in "?ignore-cts"
  bool lastCts_ = true;
  int lastPending_ = 0;
  int holds_ = 0;
  DataListener dataListener_;
  Waker waker_;
  ActivityListener activityListener_;
};

}  // namespace romwell
