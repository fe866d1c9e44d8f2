// The serial ports as Windows lists them: every present device of the "Ports (COM & LPT)" class
// (SetupAPI) with its COM name, friendly name, maker and, for a USB adapter, the ids and serial
// number read from its hardware and instance ids (link/device_ids.h); then the COM ports the
// registry's SERIALCOMM list names that no such device has (a port whose driver registers no
// device of that class, Wine's ports). In COM number order.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h.
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>

#include "console/serial_devices.h"
#include "link/device_ids.h"

namespace romwell::run {

namespace {

std::string utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                        nullptr);
  return out;
}

// A string or multi-string property of the device, as UTF-8 (a multi-string's NULs kept);
// empty when the device has none.
std::string property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD which) {
  DWORD type = 0;
  DWORD size = 0;
  ::SetupDiGetDeviceRegistryPropertyW(set, &device, which, &type, nullptr, 0, &size);
  if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, which, &type,
                                           reinterpret_cast<BYTE*>(value.data()), size,
                                           nullptr)) {
    return {};
  }
  std::size_t length = size / sizeof(wchar_t);
  // A string's terminating NUL is not part of it; a multi-string keeps those between.
  while (length > 0 && value[length - 1] == L'\0' && type == REG_SZ) --length;
  return utf8(value.data(), length);
}

// The instance ids of the device and of each device above it, nearest first.
std::vector<std::string> instance_ids(DEVINST instance) {
  std::vector<std::string> ids;
  for (int depth = 0; depth < 8; ++depth) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (::CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) break;
    ids.push_back(utf8(id, wcslen(id)));
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, instance, 0) != CR_SUCCESS) break;
    instance = parent;
  }
  return ids;
}

// The "PortName" value of the device's own registry key ("COM5"); empty when it has none.
std::string port_name(HDEVINFO set, SP_DEVINFO_DATA& device) {
  const HKEY key =
      ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t value[64] = {};
  DWORD size = sizeof(value) - sizeof(wchar_t);
  DWORD type = 0;
  std::string name;
  if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value),
                         &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    name = utf8(value, wcsnlen(value, size / sizeof(wchar_t)));
  }
  ::RegCloseKey(key);
  return name;
}

// The devices of the Ports class that are COM ports, by COM number.
void add_class_devices(std::map<int, SerialDevice>& ports) {
  const HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    SerialDevice d;
    d.description = property(set, device, SPDRP_FRIENDLYNAME);
    std::optional<int> n = com_number_of_port_name(port_name(set, device));
    if (!n) n = com_number_in_friendly_name(d.description);
    if (!n || ports.count(*n) != 0) continue;  // a printer port, or a number listed already
    d.name = "COM" + std::to_string(*n);
    if (d.description.empty()) d.description = property(set, device, SPDRP_DEVICEDESC);
    d.manufacturer = property(set, device, SPDRP_MFG);
    const UsbIdentity usb = usb_identity(split_multi_string(property(set, device, SPDRP_HARDWAREID)),
                                         instance_ids(device.DevInst));
    d.vendorId = usb.vendorId;
    d.productId = usb.productId;
    d.serialNumber = usb.serialNumber;
    ports.emplace(*n, std::move(d));
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

// The COM ports of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM that no device of the class named.
void add_registry_ports(std::map<int, SerialDevice>& ports) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS) {
    return;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    wchar_t value[64] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status = ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(value), &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    const auto n = com_number_of_port_name(utf8(value, wcsnlen(value, size / sizeof(wchar_t))));
    if (!n || ports.count(*n) != 0) continue;
    SerialDevice d;
    d.name = "COM" + std::to_string(*n);
    ports.emplace(*n, std::move(d));
  }
  ::RegCloseKey(key);
}

}  // namespace

std::vector<SerialDevice> serial_devices() {
  std::map<int, SerialDevice> ports;
  add_class_devices(ports);
  add_registry_ports(ports);
  std::vector<SerialDevice> devices;
  for (auto& [n, device] : ports) devices.push_back(std::move(device));
  return devices;
}

std::string resolved_device(const std::string& device) {
  return device;
}

std::optional<SerialDevice> serial_device_of(const std::string& device) {
  const auto n = com_number_of_port_name(device);
  if (!n) return std::nullopt;
  for (SerialDevice& d : serial_devices()) {
    if (com_number_of_port_name(d.name) == n) return std::move(d);
  }
  return std::nullopt;
}

}  // namespace romwell::run
