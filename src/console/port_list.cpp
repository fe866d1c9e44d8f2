/*
 * Builds the port listing as a string, either as text tables or as JSON; printing is left to the
 * caller. Both forms draw on the same two sources, serial_devices() for the ports and com_rows()
 * for the COM map, so a change in either source shows in both. They differ in how they mark an
 * unknown port field: the text shows a dash, the JSON null.
 */
#include "console/port_list.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "console/serial_devices.h"
#include "link/com_names.h"
#include "port_list_device.h"

namespace romwell::run {

namespace {

constexpr char kUnknown[] = "-";

// Whether the system gives its serial devices stable names (/dev/serial/by-id): a column of
// their own. Windows names a port by its COM number, and its friendly name says what it is.
#ifdef _WIN32
constexpr bool kStableNames = false;
#else
constexpr bool kStableNames = true;
#endif

struct ComRow {
  int n = 0;
  std::string device;
  std::string setBy;  // who mapped it (the variable that names it), or empty
  bool network = false;
  bool exists = false;
};

std::vector<ComRow> com_rows(const ComMap& map) {
  std::vector<ComRow> rows;
  for (int n = 1; n <= kListedComNumbers; ++n) {
    ComRow row;
    row.n = n;
    const PortAddress address = map.address(n);
    row.device = address.name;
    row.setBy = map.setBy(n);
    row.network = address.onNetwork();
    // A network address is not looked up as a device, so its exists stays false; both outputs
    // therefore test network before they read exists.
    row.exists = !row.network && device_exists(address.device);
    rows.push_back(row);
  }
  return rows;
}

std::string cell(const std::string& text) {
  return text.empty() ? kUnknown : text;
}

QJsonValue json_text(const std::string& text) {
  // A default QJsonValue is null, so the key stays in the object even when the field is unknown.
  return text.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(text));
}

std::string usb_ids(const SerialDevice& d) {
  // Ids "0403" and "6001" give "0403:6001". Without a vendor id the result is empty, so that
  // cell() shows a dash and not a bare colon.
  return d.vendorId.empty() ? std::string() : d.vendorId + ":" + d.productId;
}

}  // namespace

std::string aligned_columns(const std::vector<std::vector<std::string>>& rows,
                            const std::string& indent) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; widths grows to the longest. This pass must see every row before
    // the next one pads any.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line = indent;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // In a column 6 wide, "COM1" gets 6 - 4 + 2 = 4 blanks. The last cell of a row gets none.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    // Empty cells at the end still leave blanks behind. For a line of blanks only,
    // find_last_not_of returns npos, and npos + 1 wraps to 0, which erases the whole line.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

std::string list_ports_text(const ComMap& map) {
  std::string text = "Serial ports:\n";
  const auto ports = serial_devices();
  if (ports.empty()) {
    text += "  (none found)\n";
  } else {
    std::vector<std::vector<std::string>> rows;
    if (kStableNames) {
      rows.push_back({"DEVICE", "BY-ID", "DESCRIPTION", "MAKER", "SERIAL", "USB"});
    } else {
      rows.push_back({"PORT", "NAME", "MAKER", "SERIAL", "USB"});
    }
    for (const SerialDevice& p : ports) {
      // The cells must follow the order of the heading row above, including the BY-ID column that
      // is there only with kStableNames.
      std::vector<std::string> row{cell(p.name)};
      if (kStableNames) row.push_back(cell(p.stableName));
      for (const std::string* field : {&p.description, &p.manufacturer, &p.serialNumber}) {
        row.push_back(cell(*field));
      }
      row.push_back(cell(usb_ids(p)));
      rows.push_back(std::move(row));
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
  for (const SerialDevice& p : serial_devices()) {
    // The device name is written as a string even when empty, unlike the fields that go through
    // json_text. The by_id key is present on every system, whatever kStableNames says.
    ports.append(QJsonObject{{"device", QString::fromStdString(p.name)},
                             {"by_id", json_text(p.stableName)},
                             {"description", json_text(p.description)},
                             {"manufacturer", json_text(p.manufacturer)},
                             {"serial_number", json_text(p.serialNumber)},
                             {"vendor_id", json_text(p.vendorId)},
                             {"product_id", json_text(p.productId)}});
  }
  QJsonArray coms;
  for (const ComRow& c : com_rows(map)) {
    // For a network port exists is null, not false, since it was not checked.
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
