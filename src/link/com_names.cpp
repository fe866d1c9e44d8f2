#include "link/com_names.h"

#include <cstdlib>

namespace romwell {

std::string default_device_for_com(int n) {
  if (n < 1) return {};
#ifdef _WIN32
  return "COM" + std::to_string(n);
#else
  return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

std::string com_variable(int n) {
  return "ROMWELL_COM" + std::to_string(n);
}

ComMap ComMap::from_environment() {
  ComMap map;
  for (int n = 1; n <= kMaxComNumber; ++n) {
    const std::string variable = com_variable(n);
    if (const char* mapped = std::getenv(variable.c_str())) map.set(n, mapped, variable);
  }
  return map;
}

void ComMap::set(int n, const std::string& name, std::string setBy) {
  if (name.empty()) return;
  set(n, port_address(name), std::move(setBy));
}

void ComMap::set(int n, PortAddress address, std::string setBy) {
  if (n < 1 || address.name.empty()) return;
  entries_[n] = Entry{std::move(address), std::move(setBy)};
}

ComMap ComMap::with(int n, const std::string& name, std::string setBy) const {
  ComMap copy = *this;
  copy.set(n, name, std::move(setBy));
  return copy;
}

ComMap ComMap::with(int n, PortAddress address, std::string setBy) const {
  ComMap copy = *this;
  copy.set(n, std::move(address), std::move(setBy));
  return copy;
}

PortAddress ComMap::address(int n) const {
  if (const auto entry = entries_.find(n); entry != entries_.end()) return entry->second.address;
  return device_address(default_device_for_com(n));
}

std::string ComMap::setBy(int n) const {
  const auto entry = entries_.find(n);
  return entry != entries_.end() ? entry->second.setBy : std::string();
}

}  // namespace romwell
