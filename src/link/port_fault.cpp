#include "link/port_fault.h"

#include <cstdio>

namespace romwell {

namespace {

std::string named(const std::string& port, const std::string& device) {
  return port == device || device.empty() ? port : port + " (" + device + ")";
}

std::string shown(const std::string& prompt) {
  std::string out = "\"";
  for (const char c : prompt) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace

PortDiagnosis diagnosis_from_open_error(const PortError& error) {
  switch (error.kind()) {
    case PortError::Kind::Busy:
      return {PortFault::Busy, {}, {}};
    case PortError::Kind::Missing:
      return {PortFault::Missing, {}, {}};
    default:
      return {PortFault::Other, error.reason(), {}};
  }
}

std::string access_denied_advice(const DeviceAccess& a) {
  constexpr unsigned kOwnerReadWrite = 0600;
  constexpr unsigned kGroupReadWrite = 0060;
  constexpr unsigned kOthersReadWrite = 0006;
  if (a.owner.empty() || a.group.empty()) {
    return " Ask the administrator for read and write access to the device.";
  }
  if ((a.mode & kGroupReadWrite) == kGroupReadWrite) {
    return " Join the group '" + a.group + "' that owns it (sudo usermod -aG " + a.group +
           " $USER, then log in again).";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", a.mode & 0777u);
  const std::string owned =
      " It belongs to the user '" + a.owner + "' and the group '" + a.group + "' with mode " + mode;
  if ((a.mode & kOthersReadWrite) == kOthersReadWrite) {
    return owned +
           ", which lets everyone read and write it: something else refuses (a security "
           "policy, a container's device rules). Ask the administrator.";
  }
  const std::string who_may = (a.mode & kOwnerReadWrite) == kOwnerReadWrite
                                  ? "only '" + a.owner + "' may read and write it"
                                  : "nobody but the administrator may read and write it";
  return owned + ": " + who_may +
         ". Ask the administrator to give it to a group you can join (a udev rule with "
         "GROUP=\"dialout\", MODE=\"0660\").";
}

std::string port_fault_message(const std::string& port, const std::string& device,
                               const PortDiagnosis& d) {
  const std::string who = named(port, device);
  switch (d.fault) {
    case PortFault::None:
      return who + ": the port is usable";
    case PortFault::Missing:
      return who +
             ": the device does not exist. Check that the adapter is plugged in and the "
             "port name is right (romwell-run --list-ports lists the ports).";
    case PortFault::Busy:
      return who +
             ": the device is busy: another program holds it open. Close that program "
             "(a terminal program, another loader, a modem manager) and try again.";
    case PortFault::AccessDenied:
      return who + ": access denied." + access_denied_advice(d.access);
    case PortFault::NotSerial:
      return who + ": not a serial device (" + d.detail + ").";
    case PortFault::Other:
      break;
  }
  return who + ": the port cannot be opened: " + d.detail + ".";
}

std::string silent_port_message(const std::string& port, const std::string& device,
                                const std::string& primary, const std::string& secondary,
                                int baud) {
  return named(port, device) + ": the port opened but no prompt came (waited for " +
         shown(primary) + " and then " + shown(secondary) + " at " + std::to_string(baud) +
         " baud). Check that the unit is powered and connected, the cable, the prompts of "
         "the settings file, and the baud rate (--baud, or position 2 of the settings file).";
}

}  // namespace romwell
