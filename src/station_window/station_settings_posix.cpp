// The station window's settings on POSIX systems: an INI file in the user's configuration
// folder, touched only when it is a regular file or not there.
#include <sys/stat.h>

#include <QFile>
#include <QObject>
#include <QSettings>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <memory>

#include "station_settings.h"

namespace romwell::station {

namespace {

// Why the file at `path` must be neither read nor written, or empty when it may be: a regular
// file, through links too, or nothing there yet (a link to nothing: the file it names is made).
// A FIFO would block the read and a device would be replaced by a plain file when the settings
// are saved (they are written beside it and renamed over it), so neither is ever opened.
QString choices_file_refusal(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
    return errno == ENOENT ? QString() : QString::fromLocal8Bit(std::strerror(errno));
  }
  if (S_ISREG(info.st_mode)) return {};
  return S_ISDIR(info.st_mode) ? QObject::tr("it is a folder")
                               : QObject::tr("it is not a regular file (a FIFO, device or socket)");
}

}  // namespace

// The window's settings, in the user's configuration folder as QSettings keeps an INI file of
// the user's scope there; nothing, with `refusal` set, when that file may not be touched.
std::unique_ptr<QSettings> user_settings(QString& path, QString& refusal) {
  path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" +
         kOrganisation + "/" + kSettingsName + ".ini";
  refusal = choices_file_refusal(path);
  if (!refusal.isEmpty()) return nullptr;
  return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

}  // namespace romwell::station
