// --list-ports: the serial ports this machine has, and what the COM numbers 1 to 16 map to,
// as aligned columns for people or as one JSON object for programs.
#pragma once

#include <string>
#include <vector>

#include "link/com_names.h"

namespace romwell::run {

inline constexpr int kListedComNumbers = 16;

// Two tables, each with a heading row: one row per port the system lists (serial_devices():
// the device path and its stable /dev/serial/by-id name, or on Windows the COM name and its
// friendly name; maker, serial number, USB ids), then one
// row per COM number 1 to 16 with the device `map` names for it, who mapped it there (the
// variable ROMWELL_COMn) and whether that device exists. An unknown cell shows "-".
std::string list_ports_text(const ComMap& map);

// The same as one JSON object: {"ports": [...], "com": [...]}, unknown fields null.
std::string list_ports_json(const ComMap& map);

// Rows of cells as text columns: each column as wide as its widest cell, two spaces between
// columns, `indent` before each row, no trailing blanks.
std::string aligned_columns(const std::vector<std::vector<std::string>>& rows,
                            const std::string& indent);

}  // namespace romwell::run
