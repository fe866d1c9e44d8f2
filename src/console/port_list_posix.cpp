/*
 * Looks the path up through Qt; a dangling symbolic link counts as absent.
 */
#include <QFileInfo>

#include "port_list_device.h"

namespace romwell::run {

bool device_exists(const std::string& device) {
  return QFileInfo::exists(QString::fromStdString(device));
}

}  // namespace romwell::run
