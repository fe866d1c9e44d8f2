#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSerialPortInfo>

#include "console/serial_devices.h"

namespace romwell::run {

namespace {

// The stable names under /dev/serial/by-id, by the device they point at.
QMap<QString, QString> stable_names() {
  QMap<QString, QString> names;
  const QDir dir("/dev/serial/by-id");
  for (const QFileInfo& link :
       dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    const QString target = link.canonicalFilePath();
    if (!target.isEmpty()) names.insert(target, link.absoluteFilePath());
  }
  return names;
}

std::string hex4(quint16 value) {
  return QString::asprintf("%04x", value).toStdString();
}

SerialDevice device_of(const QSerialPortInfo& info, const QMap<QString, QString>& stable) {
  SerialDevice d;
  d.name = info.systemLocation().toStdString();
  d.description = info.description().toStdString();
  d.manufacturer = info.manufacturer().toStdString();
  d.serialNumber = info.serialNumber().toStdString();
  if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
    d.vendorId = hex4(info.vendorIdentifier());
    d.productId = hex4(info.productIdentifier());
  }
  d.stableName =
      stable.value(QFileInfo(info.systemLocation()).canonicalFilePath()).toStdString();
  return d;
}

}  // namespace

std::vector<SerialDevice> serial_devices() {
  const auto stable = stable_names();
  std::vector<SerialDevice> devices;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    devices.push_back(device_of(info, stable));
  }
  return devices;
}

std::string resolved_device(const std::string& device) {
  return QFileInfo(QString::fromStdString(device)).canonicalFilePath().toStdString();
}

std::optional<SerialDevice> serial_device_of(const std::string& device) {
  const QString canonical = QFileInfo(QString::fromStdString(device)).canonicalFilePath();
  if (canonical.isEmpty()) return std::nullopt;
#ifdef Q_OS_LINUX
  // Only a device with hardware behind it (a sysfs tty entry with a device) is among the
  // system's serial ports. Listing them all reads thousands of files, too much to do at every
  // unit on a pseudo-terminal or a device nothing identifies.
  const QString entry =
      QStringLiteral("/sys/class/tty/%1/device").arg(QFileInfo(canonical).fileName());
  if (!QFileInfo::exists(entry)) return std::nullopt;
#endif
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    if (QFileInfo(info.systemLocation()).canonicalFilePath() != canonical) continue;
    return device_of(info, stable_names());
  }
  return std::nullopt;
}

}  // namespace romwell::run
