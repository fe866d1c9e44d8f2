// The station window's settings on Windows (and macOS): where QSettings keeps an INI file of the
// user's scope.
#include <QSettings>
#include <memory>

#include "station_settings.h"

namespace romwell::station {

std::unique_ptr<QSettings> user_settings(QString& path, QString& refusal) {
  auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                              kOrganisation, kSettingsName);
  path = settings->fileName();
  refusal.clear();
  return settings;
}

}  // namespace romwell::station
