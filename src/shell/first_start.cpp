/*
 * Joins fixed wording and the two names passed in into one message; it looks at no file itself, so
 * the caller must already know that the settings file is missing.
 */
#include "shell/first_start.h"

namespace romwell {

std::string first_start_text(const std::string& settingsFile, const std::string& exampleFile) {
  std::string text = "Romwell found no settings file. It reads " + settingsFile +
                     ", in the folder it was started in.\n\n";
  if (!exampleFile.empty()) {
    text += "To set it up, copy the example " + exampleFile + " there";
  } else {
    text += "To set it up, put a LoaderDefault.ini there";
  }
  // Finishes the sentence either branch left open after "there", so the leading space and the
  // "and" must stay.
  text +=
      " and set its position 1 (ComPort=) to the number of the unit's COM port: Device "
      "Manager lists the ports under \"Ports (COM & LPT)\", a USB adapter as, say, \"USB "
      "Serial Port (COM5)\" (ComPort=5). Or start Romwell from a shortcut whose \"Start in\" "
      "folder holds your settings file and scripts.\n\n"
      "Until then Romwell looks for a unit on COM1 and COM2; the RS232 Config menu looks "
      "again.";
  return text;
}

}  // namespace romwell
