// The default spool folder on Windows: the user's local (not roaming) application data, as
// %LOCALAPPDATA%\Romwell\spool.
#include <QDir>
#include <QStandardPaths>

#include "spool/hub_config.h"

namespace romwell::spool {

QString default_spool_folder() {
  QString local = qEnvironmentVariable("LOCALAPPDATA");
  if (local.isEmpty()) {
    local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  }
  return QDir::toNativeSeparators(local + "/Romwell/spool");
}

}  // namespace romwell::spool
