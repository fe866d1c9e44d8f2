#include "console/port_list.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSerialPortInfo>
#include <algorithm>

#include "link/com_names.h"
#include "port_list_device.h"

namespace romwell::run {

namespace {

constexpr char kUnknown[] = "-";

struct PortRow {
  QString device;
  QString stableName;
  QString description;
  QString maker;
  QString serial;
  QString usb;  // "vvvv:pppp"
};

struct ComRow {
  int n = 0;
  std::string device;
  std::string setBy;  // who mapped it (the variable that names it), or empty
  bool network = false;
  bool exists = false;
};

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

QString hex4(quint16 value) {
  return QString("%1").arg(value, 4, 16, QLatin1Char('0'));
}

std::vector<PortRow> port_rows() {
  const auto stable = stable_names();
  std::vector<PortRow> rows;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    PortRow row;
    row.device = info.systemLocation();
    row.stableName = stable.value(QFileInfo(info.systemLocation()).canonicalFilePath());
    row.description = info.description();
    row.maker = info.manufacturer();
    row.serial = info.serialNumber();
    if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
      row.usb = hex4(info.vendorIdentifier()) + ":" + hex4(info.productIdentifier());
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<ComRow> com_rows(const ComMap& map) {
  std::vector<ComRow> rows;
  for (int n = 1; n <= kListedComNumbers; ++n) {
    ComRow row;
    row.n = n;
    const PortAddress address = map.address(n);
    row.device = address.name;
    row.setBy = map.setBy(n);
    row.network = address.onNetwork();
    row.exists = !row.network && device_exists(address.device);
    rows.push_back(row);
  }
  return rows;
}

std::string cell(const QString& text) {
  return text.isEmpty() ? kUnknown : text.toStdString();
}

QJsonValue json_text(const QString& text) {
  return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

}  // namespace

std::string aligned_columns(const std::vector<std::vector<std::string>>& rows,
                            const std::string& indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line = indent;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

std::string list_ports_text(const ComMap& map) {
  std::string text = "Serial ports:\n";
  const auto ports = port_rows();
  if (ports.empty()) {
    text += "  (none found)\n";
  } else {
    std::vector<std::vector<std::string>> rows{
        {"DEVICE", "BY-ID", "DESCRIPTION", "MAKER", "SERIAL", "USB"}};
    for (const PortRow& p : ports) {
      rows.push_back({cell(p.device), cell(p.stableName), cell(p.description), cell(p.maker),
                      cell(p.serial), cell(p.usb)});
    }
    text += aligned_columns(rows, "  ");
  }
  text += "COM numbers:\n";
  std::vector<std::vector<std::string>> rows{{"COM", "DEVICE", "SET BY", "STATE"}};
  for (const ComRow& c : com_rows(map)) {
    rows.push_back({"COM" + std::to_string(c.n), c.device, c.setBy.empty() ? kUnknown : c.setBy,
                    c.network  ? "network"
                    : c.exists ? "exists"
                               : "missing"});
  }
  return text + aligned_columns(rows, "  ");
}

std::string list_ports_json(const ComMap& map) {
  QJsonArray ports;
  for (const PortRow& p : port_rows()) {
    const QStringList usb = p.usb.split(':');
    ports.append(QJsonObject{{"device", p.device},
                             {"by_id", json_text(p.stableName)},
                             {"description", json_text(p.description)},
                             {"manufacturer", json_text(p.maker)},
                             {"serial_number", json_text(p.serial)},
                             {"vendor_id", p.usb.isEmpty() ? QJsonValue() : usb.value(0)},
                             {"product_id", p.usb.isEmpty() ? QJsonValue() : usb.value(1)}});
  }
  QJsonArray coms;
  for (const ComRow& c : com_rows(map)) {
    coms.append(
        QJsonObject{{"com", c.n},
                    {"name", QString("COM%1").arg(c.n)},
                    {"device", QString::fromStdString(c.device)},
                    {"set_by", c.setBy.empty() ? QJsonValue() : QString::fromStdString(c.setBy)},
                    {"network", c.network},
                    {"exists", c.network ? QJsonValue() : QJsonValue(c.exists)}});
  }
  const QJsonObject all{{"ports", ports}, {"com", coms}};
  return QJsonDocument(all).toJson(QJsonDocument::Indented).toStdString();
}

}  // namespace romwell::run
