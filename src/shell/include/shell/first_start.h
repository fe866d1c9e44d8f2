// The first start without a settings file: what the program says before anything else, where
// a double-click is the usual way to start it (Windows), instead of the notes of ports that do
// not answer.
#pragma once

#include <string>

namespace romwell {

// The one message of a first start: the settings file `settingsFile` (absolute, as the system
// writes names) is not there, where it goes, the example to copy (`exampleFile`, empty when
// there is none) and how the COM port is chosen.
std::string first_start_text(const std::string& settingsFile, const std::string& exampleFile);

}  // namespace romwell
