/*
 * Builds one text in two passes: first the ports Qt reports, each joined to its stable name
 * through the canonical device path, then the COM numbers in order, each resolved with
 * device_for_com(). The stable names are gathered once and handed to each port line. A COM number
 * that leads to a network port is labelled as such instead of being looked up on this machine.
 */
#include "tools/port_list.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSerialPortInfo>

#include "link/com_names.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace romwell::run {

namespace {

// The stable names under /dev/serial/by-id, by the device they point at.
QMap<QString, QString> stable_names() {
  QMap<QString, QString> names;
  const QDir dir("/dev/serial/by-id");
  for (const QFileInfo& link :
       dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    // Resolves the symlink; a dangling one gives an empty path and is dropped, so that a port
    // without a canonical path cannot match it in port_line().
    const QString target = link.canonicalFilePath();
    if (!target.isEmpty()) names.insert(target, link.absoluteFilePath());
  }
  return names;
}

QString hex4(quint16 value) {
  // Pads with zeros to four digits: 0x403 becomes "0403".
  return QString("%1").arg(value, 4, 16, QLatin1Char('0'));
}

std::string port_line(const QSerialPortInfo& info, const QMap<QString, QString>& stable) {
  QString line = "  " + info.systemLocation();
  const QString canonical = QFileInfo(info.systemLocation()).canonicalFilePath();
  if (stable.contains(canonical)) line += "  " + stable.value(canonical);
  if (!info.description().isEmpty()) line += "  \"" + info.description() + "\"";
  if (!info.manufacturer().isEmpty()) line += "  maker: " + info.manufacturer();
  if (!info.serialNumber().isEmpty()) line += "  serial: " + info.serialNumber();
  if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
    line += "  usb: " + hex4(info.vendorIdentifier()) + ":" + hex4(info.productIdentifier());
  }
  return line.toStdString() + "\n";
}

// Whether the device is there, without opening it (that would take it from its user).
bool device_exists(const std::string& named) {
  const std::string device = parse_local_port_name(named).device;
#ifdef _WIN32
  // The system's own list of device names: COMn is there only while its driver has it.
  std::string bare = device;
  // QueryDosDeviceW takes the bare name, so "\\.\COM12" is cut to "COM12".
  if (bare.rfind("\\\\.\\", 0) == 0) bare.erase(0, 4);
  const std::wstring name(bare.begin(), bare.end());
  wchar_t target[1024];
  return !name.empty() && ::QueryDosDeviceW(name.c_str(), target, 1024) != 0;
#else
  return QFileInfo::exists(QString::fromStdString(device));
#endif
}

std::string com_line(int n) {
  const std::string device = device_for_com(n);
  const QByteArray variable = ("ROMWELL_COM" + std::to_string(n)).c_str();
  // A variable that is set but empty earns no note on the line.
  const bool mapped = qEnvironmentVariableIsSet(variable.constData()) &&
                      !qEnvironmentVariableIsEmpty(variable.constData());
  std::string line = "  COM" + std::to_string(n) + "  " + device;
  if (mapped) line += "  (" + variable.toStdString() + ")";
  // The name is not a local device, so a check with device_exists() would say nothing about it.
  if (is_network_port_name(device)) {
    line += "  (a port on the network)";
  } else {
    line += device_exists(device) ? "  exists" : "  missing";
  }
  return line + "\n";
}

}  // namespace

std::string list_ports_text() {
  std::string text = "Serial ports:\n";
  const auto stable = stable_names();
  const auto ports = QSerialPortInfo::availablePorts();
  for (const QSerialPortInfo& info : ports) text += port_line(info, stable);
  if (ports.isEmpty()) text += "  (none found)\n";
  text += "COM numbers:\n";
  for (int n = 1; n <= kListedComNumbers; ++n) text += com_line(n);
  return text;
}

}  // namespace romwell::run
