/*
 * Words what a run tells people about itself: which settings file applies, and a closing status
 * for the outcomes that still need one.
 */
#include "runner/run_notes.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "settings/settings_file.h"
#include "runner/run_session.h"

namespace romwell::run {

// An empty path means that no settings file is used, and only then does `folder` matter. A
// relative path is made absolute against the working directory.
std::string settings_note(const std::string& settingsPath, const std::string& folder) {
  if (!settingsPath.empty()) {
    return "settings: " +
           QFileInfo(QString::fromStdString(settingsPath)).absoluteFilePath().toStdString();
  }
  return std::string("settings: no ") + kSettingsFileName + " in " +
         QDir::toNativeSeparators(QString::fromStdString(folder)).toStdString() +
         ": every setting keeps its default";
}

void say_settings(const std::string& settingsPath) {
  std::fprintf(stderr, "%s\n",
               settings_note(settingsPath, QDir::currentPath().toStdString()).c_str());
  std::fflush(stderr);
}

std::optional<std::string> final_status(Outcome outcome, const std::string& where) {
  // There is no default label, so a compiler can warn when a new Outcome is not handled here.
  switch (outcome) {
    case Outcome::Interrupted:
      return "Interrupted on " + where + ".";
    case Outcome::NoUnit:
      return "No unit found on " + where + ".";
    case Outcome::NoIdentity:
      return "The unit on " + where + " gave no identity: nothing was loaded.";
    case Outcome::Stopped:
      return "Stopped on " + where + " before the end of the script.";
    case Outcome::Completed:
    case Outcome::UploadFailed:
    case Outcome::PreflightFailed:
      break;
  }
  // Completed, a failed upload, a failed preflight: the last words already tell the outcome.
  return std::nullopt;
}

}  // namespace romwell::run
