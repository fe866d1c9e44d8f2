// --list-ports: the serial ports this machine has, and what the COM numbers 1 to 16 map to,
// as aligned columns for people or as one JSON object for programs.
#pragma once

#include <string>
#include <vector>

namespace romwell::run {

inline constexpr int kListedComNumbers = 16;

// Two tables, each with a heading row: one row per port that QSerialPortInfo sees (device
// path, stable /dev/serial/by-id name, description, maker, serial number, USB ids), then one
// row per COM number 1 to 16 with the device it maps to, the variable that names it
// (ROMWELL_COMn) and whether that device exists. An unknown cell shows "-".
std::string list_ports_text();

// The same as one JSON object: {"ports": [...], "com": [...]}, unknown fields null.
std::string list_ports_json();

// Rows of cells as text columns: each column as wide as its widest cell, two spaces between
// columns, `indent` before each row, no trailing blanks.
std::string aligned_columns(const std::vector<std::vector<std::string>>& rows,
                            const std::string& indent);

}  // namespace romwell::run
