// QtComPort on Windows: QSerialPort's own queue for output, the comm status for the driver's
// queue and for a device that has gone away.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

#include "link/com_names.h"
#include "port/qt_com_port.h"

namespace romwell {

namespace {

// How often an open port's driver is asked whether the device is still there. A pulled adapter
// fails every call on its handle, though no read or write may be under way to say so.
constexpr int kAliveCheckIntervalMs = 250;

}  // namespace

QString QtComPort::deviceName() const {
  return QString::fromStdString(address().device);
}

// A COM port is opened once only: Windows refuses a second open, so there is no lock to take.
void QtComPort::claimDevice() {}

void QtComPort::startDeviceWatch() {
  aliveCheck_.setInterval(kAliveCheckIntervalMs);
  connect(&aliveCheck_, &QTimer::timeout, this, &QtComPort::checkAlive, Qt::UniqueConnection);
  aliveCheck_.start();
}

void QtComPort::flushInBuffer() {
  usable();
  // What QSerialPort has read is dropped, then what the driver holds. Without aborting the
  // reads under way (PURGE_RXABORT, as QSerialPort::clear does): aborting the wait for the
  // next byte that QSerialPort always has pending can leave it never waiting again, and a
  // prompt that arrives a moment later is then never read.
  serial_.readAll();
  ::PurgeComm(serial_.handle(), PURGE_RXCLEAR);
  serial_.readAll();
}

void QtComPort::closeDevice() {
  held_.clear();
  serial_.close();
  aliveCheck_.stop();
}

int QtComPort::driverPending() const {
  // What the driver still holds for the line: the output count of the comm status.
  DWORD errors = 0;
  COMSTAT status{};
  if (serial_.isOpen() && ::ClearCommError(serial_.handle(), &errors, &status)) {
    return static_cast<int>(std::min<DWORD>(status.cbOutQue, 65535));
  }
  return 0;
}

void QtComPort::send(const char* data, std::int64_t length) {
  if (serial_.write(data, length) != length) {
    markLost("write failed (" + serial_.errorString().toStdString() + ")");
    throw lostError();
  }
  // Hands the bytes to the driver now, so they go out during a sleep as well.
  serial_.flush();
  notify(Activity::Sent);
  updatePolling();
}

void QtComPort::flushOutBuffer() {
  usable();
  // Purged only when something is still queued, here or in the driver: with nothing queued
  // there is nothing to drop, and a driver over a pseudo-terminal (Wine's) would drop what
  // sits in the peer's input.
  if (serial_.bytesToWrite() > 0 || driverPending() > 0) serial_.clear(QSerialPort::Output);
  updatePolling();
}

bool QtComPort::cts() const {
  if (!isOpen()) return false;
  if (!lineSettings().honoursCts) return true;
  return const_cast<QSerialPort&>(serial_).pinoutSignals().testFlag(QSerialPort::ClearToSendSignal);
}

bool QtComPort::dcd() const {
  if (!isOpen()) return false;
  return const_cast<QSerialPort&>(serial_).pinoutSignals().testFlag(
      QSerialPort::DataCarrierDetectSignal);
}

bool QtComPort::isDeviceFailure(QSerialPort::SerialPortError error) {
  // A USB adapter pulled out shows on Windows as a resource error (ERROR_DEVICE_REMOVED,
  // ERROR_OPERATION_ABORTED, ERROR_BAD_COMMAND) or as denied access to the handle.
  return error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
         error == QSerialPort::WriteError || error == QSerialPort::PermissionError;
}

std::string QtComPort::goneReason() const { return serial_.errorString().toStdString(); }

bool QtComPort::deviceHungUp() const {
  // Windows reports no full buffer as an error (a write waits for the driver): every read,
  // write, resource or permission error on an open handle means the device is gone.
  return true;
}

void QtComPort::stopWatching() { aliveCheck_.stop(); }

void QtComPort::beforePoll() {
  if (serial_.bytesToWrite() > 0) serial_.flush();
}

void QtComPort::checkAlive() {
  if (!serial_.isOpen() || !lost().empty()) {
    aliveCheck_.stop();
    return;
  }
  DWORD errors = 0;
  COMSTAT status{};
  if (::ClearCommError(serial_.handle(), &errors, &status)) return;
  markLost("the device has gone away (" +
           qt_error_string(static_cast<int>(::GetLastError())).toStdString() + ")");
  serial_.close();
}

}  // namespace romwell
