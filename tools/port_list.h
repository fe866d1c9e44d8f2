// --list-ports: the serial ports this machine has, and what the COM numbers 1 to 16 map to.
#pragma once

#include <string>

namespace romwell::run {

inline constexpr int kListedComNumbers = 16;

// One line per port that QSerialPortInfo sees (device path, stable /dev/serial/by-id name,
// description, maker, serial number, USB ids), then one line per COM number 1 to 16 with the
// device it maps to, whether ROMWELL_COMn names it, and whether that device exists.
std::string list_ports_text();

}  // namespace romwell::run
