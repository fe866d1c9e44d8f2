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

// Shown while the file is read when position 2 holds no accepted rate.
inline constexpr char kInvalidBaudMessage[] = "Error! Baud Rate set in INI file is invalid!";

enum class SettingsRead {
  Read,     // the file was read (a UTF-8 byte-order mark at its start is skipped)
  Missing,  // nothing exists at the path
  Refused,  // it exists but was not read: not a regular file, unreadable, UTF-16 or UTF-32
};

// What a settings file says, as a value: each setting its position supplied in a form that
// position accepts. Nothing where the file supplies no usable value: the loader keeps what it
// had there. Reading it opens no port and shows nothing, so any program (or a parent that
// only needs the prompts) can read it directly.
struct Settings {
  std::optional<int> port;                    // 1: the configured COM number
  std::optional<std::int32_t> baud;           // 2: one of the accepted rates
  bool baudInvalid = false;                   // 2: a value that is none (kInvalidBaudMessage)
  std::optional<int> dataBits;                // 3: 5 to 8
  std::optional<Parity> parity;               // 4: 0 to 4
  std::optional<int> stopBits;                // 5: 1 or 2
  std::optional<std::string> autoScriptPath;  // 6
  bool automaticMode = false;                 // 8: "AUTOMATIC", any case, spaces ignored
  // 14 and 15: the prompts after reading, empty where the file supplies no value; nothing
  // when the value was too long (the prompt keeps what it had).
  std::optional<std::string> primaryPrompt = std::string();
  std::optional<std::string> secondaryPrompt = std::string();
  std::optional<std::string> loaderModeCommand;  // 19, with its carriage return
  std::optional<bool> terminalVisible;           // 20: 1 shown, 0 hidden
  std::optional<int> background;                 // 21: colour code 0 to 5
  std::optional<int> textColour;                 // 22: colour code 0 to 5
};

struct SettingsFile {
  SettingsRead read = SettingsRead::Missing;
  // For a file that is refused: the message that says why.
  std::string refusal;
  // What the file says; every setting nothing unless it was read.
  Settings settings;
};

// Reads the file into a value. Never fails: a missing or refused file says so in `read`.
SettingsFile parse_settings(const std::string& path = kSettingsFileName);

// Applies read settings, in file order, as read_defaults describes (messages included).
void apply_settings(Loader& loader, const Settings& settings);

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
