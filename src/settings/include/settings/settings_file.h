// The settings file LoaderDefault.ini: positional start-up settings, read once, never written.
//
// A setting's meaning is the number of its line among the counted lines; the key before the
// first '=' is ignored and the value runs from after that '=' to the end of the line. The file
// is read as text (carriage returns dropped, Ctrl-Z ends it, a last line without a line feed
// counts). Empty lines and lines starting with ';' or '[' are not counted; reading stops after
// the 29th counted line.
//
// Limits: a value longer than its width is ignored (the setting keeps what it had, the
// position is still used up); a line longer than 299 characters still counts as a line but
// its value is ignored. No value ever reaches another setting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/loader.h"

namespace romwell {

inline constexpr char kSettingsFileName[] = "LoaderDefault.ini";

inline constexpr std::size_t kMaxSettingsLineLength = 299;
inline constexpr std::size_t kMaxSettingsNumberLength = 19;     // positions 2 to 5 and 8
inline constexpr std::size_t kMaxLoaderModeCommandLength = 18;  // position 19, before its CR
inline constexpr int kLastSettingsPosition = 29;
inline constexpr int kBrandingPosition = 23;

enum class SettingsRead {
  Read,     // the file was read (a UTF-8 byte-order mark at its start is skipped)
  Missing,  // nothing exists at the path
  Refused,  // it exists but was not read: not a regular file, unreadable, UTF-16 or UTF-32
};

// Applies the file's settings, in file order, to the loader state, the (closed) port's line
// parameters, the baud label and the terminal view. A missing file changes nothing and shows
// nothing. A file that is refused changes nothing and shows a message that says why (a FIFO or
// device is never read from, so it cannot hang the program). An invalid baud rate shows
// "Error! Baud Rate set in INI file is invalid!" while the file is read and leaves the rate as
// it was. When the file was read, both prompts are set at the end from positions 14 and 15
// (empty where the file supplies none).
SettingsRead read_defaults(Loader& loader, const std::string& path = kSettingsFileName);

// The branding code of counted line 23: nothing when the file is missing, has fewer than 23
// counted lines, no '=' on line 23, or a line 23 over 299 characters; else the atol value of
// the text after '=' and spaces.
std::optional<std::int32_t> read_branding_code(const std::string& path = kSettingsFileName);

}  // namespace romwell
