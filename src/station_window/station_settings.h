// Where the station window keeps its choices, each system's own way: station_settings_posix.cpp,
// station_settings_win.cpp.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace romwell::station {

inline constexpr char kOrganisation[] = "Romwell";
inline constexpr char kSettingsName[] = "romwell-station";

// The window's settings, with `path` set to their file; nothing, with `refusal` set, when that
// file may not be touched.
std::unique_ptr<QSettings> user_settings(QString& path, QString& refusal);

}  // namespace romwell::station
