// What Windows' device manager says of a serial port, read from its strings: the hardware ids
// ("USB\VID_0403&PID_6001&REV_0600"), the device instance ids of the port and of the devices
// above it ("FTDIBUS\VID_0403+PID_6001+A1B2C3A\0000", "USB\VID_0403&PID_6001\A1B2C3") and the
// friendly name ("USB Serial Port (COM5)"). Plain text in, fields out: the calls that fetch
// these strings are in the console's port list for Windows; this reading is the same on every
// system and tested on each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace romwell {

// A USB adapter's identity; a field nothing names is left empty.
struct UsbIdentity {
  std::string vendorId;      // four lower-case hexadecimal digits: "0403"
  std::string productId;     // "6001"
  std::string serialNumber;  // as the adapter reports it: "A1B2C3"
  bool operator==(const UsbIdentity&) const = default;
};

// The vendor and product ids of the first id that names both (VID_xxxx and PID_xxxx, joined by
// '&' or '+', any case), the serial number of the first USB instance id that carries one (its
// last part, unless the system made that part up: such a part holds '&'). Ids that name
// neither are skipped; nothing known gives an empty identity.
UsbIdentity usb_identity(const std::vector<std::string>& hardwareIds,
                         const std::vector<std::string>& instanceIds);

// The COM number a friendly name ends with: "USB Serial Port (COM5)" gives 5,
// "Communications Port (COM1)" 1; nothing when it names none from 1 to 255.
std::optional<int> com_number_in_friendly_name(std::string_view friendlyName);

// The COM number of a port name as the registry holds it ("COM5", "\\.\COM12", any case);
// nothing for any other name.
std::optional<int> com_number_of_port_name(std::string_view portName);

// The strings of a REG_MULTI_SZ value (each ended by a NUL, the list by another), converted to
// UTF-8 already: the empty strings between are dropped.
std::vector<std::string> split_multi_string(std::string_view value);

}  // namespace romwell
