#include "link/device_ids.h"

#include <cctype>

#include "link/com_names.h"

namespace romwell {

namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool starts_with_nocase(std::string_view text, std::string_view head) {
  if (text.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (lower(text[i]) != lower(head[i])) return false;
  }
  return true;
}

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The four hexadecimal digits after `key` ("VID_") where `key` begins a part of `id` (after
// its start, '\', '&' or '+'), in lower case; empty when there are none.
std::string field_after(std::string_view id, std::string_view key) {
  for (std::size_t at = 0; at + key.size() + 4 <= id.size(); ++at) {
    if (at > 0 && id[at - 1] != '\\' && id[at - 1] != '&' && id[at - 1] != '+') continue;
    if (!starts_with_nocase(id.substr(at), key)) continue;
    const std::string_view digits = id.substr(at + key.size(), 4);
    bool hex = true;
    for (const char c : digits) hex = hex && is_hex(c);
    // Exactly four: "VID_04031" is not vendor 0403.
    const std::size_t after = at + key.size() + 4;
    if (!hex || (after < id.size() && is_hex(id[after]))) continue;
    std::string value;
    for (const char c : digits) value += lower(c);
    return value;
  }
  return {};
}

// The n of "COMn" (any case, no leading zero); nothing unless n is 1 to 255.
std::optional<int> com_digits(std::string_view text) {
  if (!starts_with_nocase(text, "COM") || text.size() < 4 || text.size() > 6) return std::nullopt;
  int n = 0;
  for (const char c : text.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (text[3] == '0' || n < 1 || n > kMaxComNumber) return std::nullopt;
  return n;
}

}  // namespace

UsbIdentity usb_identity(const std::vector<std::string>& hardwareIds,
                         const std::vector<std::string>& instanceIds) {
  UsbIdentity identity;
  auto take_ids = [&identity](const std::string& id) {
    if (!identity.vendorId.empty()) return;
    std::string vendor = field_after(id, "VID_");
    std::string product = field_after(id, "PID_");
    if (vendor.empty() || product.empty()) return;
    identity.vendorId = std::move(vendor);
    identity.productId = std::move(product);
  };
  for (const std::string& id : hardwareIds) take_ids(id);
  for (const std::string& id : instanceIds) take_ids(id);
  for (const std::string& id : instanceIds) {
    // USB\VID_xxxx&PID_yyyy\SERIAL: three parts, the last the device's own serial number. A
    // device without one gets a part the system makes up, with '&' in it ("6&2b5e0a1&0&1").
    if (!starts_with_nocase(id, "USB\\")) continue;
    const std::size_t second = id.find('\\', 4);
    if (second == std::string::npos || id.find('\\', second + 1) != std::string::npos) continue;
    const std::string_view serial = std::string_view(id).substr(second + 1);
    if (serial.empty() || serial.find('&') != std::string_view::npos) continue;
    identity.serialNumber = std::string(serial);
    break;
  }
  return identity;
}

std::optional<int> com_number_in_friendly_name(std::string_view friendlyName) {
  const std::size_t close = friendlyName.find_last_not_of(' ');
  if (close == std::string_view::npos || friendlyName[close] != ')') return std::nullopt;
  const std::size_t open = friendlyName.rfind('(', close);
  if (open == std::string_view::npos) return std::nullopt;
  return com_digits(friendlyName.substr(open + 1, close - open - 1));
}

std::optional<int> com_number_of_port_name(std::string_view portName) {
  if (portName.starts_with("\\\\.\\")) portName.remove_prefix(4);
  return com_digits(portName);
}

std::vector<std::string> split_multi_string(std::string_view value) {
  std::vector<std::string> strings;
  std::size_t at = 0;
  while (at < value.size()) {
    std::size_t end = value.find('\0', at);
    if (end == std::string_view::npos) end = value.size();
    if (end > at) strings.emplace_back(value.substr(at, end - at));
    at = end + 1;
  }
  return strings;
}

}  // namespace romwell
