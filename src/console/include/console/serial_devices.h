// The serial ports this machine has, as its system lists them, each system's own way:
// serial_devices_posix.cpp (Qt's port list and /dev/serial/by-id), serial_devices_win.cpp (the
// device manager's "Ports (COM & LPT)" through SetupAPI, and the COM ports the registry's
// SERIALCOMM list adds).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace romwell::run {

struct SerialDevice {
  std::string name;          // what --port takes: "COM5" on Windows, "/dev/ttyUSB0" elsewhere
  std::string description;   // Windows: its friendly name ("USB Serial Port (COM5)")
  std::string manufacturer;
  std::string serialNumber;  // a USB adapter's
  std::string vendorId;      // four lower-case hexadecimal digits
  std::string productId;
  std::string stableName;    // its /dev/serial/by-id link (Linux)
};

// Every serial port the system lists; on Windows in COM number order. An unknown field is
// empty.
std::vector<SerialDevice> serial_devices();

// The device a local port's name stands for, as a record names it: the file its links lead to
// (elsewhere), the COM name itself (Windows, where a COM name is no file); empty when there is
// none.
std::string resolved_device(const std::string& device);

// The port of that list that `device` (a device path or COM name, as a port's address has it)
// is; nothing when the system lists none for it (a pseudo-terminal, a device that is gone).
std::optional<SerialDevice> serial_device_of(const std::string& device);

}  // namespace romwell::run
