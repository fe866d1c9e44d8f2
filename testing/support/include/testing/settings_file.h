// LoaderDefault.ini for tests and benchmarks, written from named fields.
//
// The file is positional: a setting is known by the number of its counted line, whatever its
// key says. The numbers live here alone, so a test names what it sets (`.baud = "38400"`)
// and never counts lines. Every position from 1 up to the last one set (at least 15, the
// secondary prompt) gets a line "P<n>=<value>"; a field left empty writes an empty value,
// which leaves that setting at its default.
#pragma once

#include <string>

namespace romwell::sim {

struct SettingsFile {
  std::string port{};               // 1: the COM number
  std::string baud{};               // 2
  std::string dataBits{};           // 3
  std::string parity{};             // 4: 0 none, 1 odd, 2 even
  std::string stopBits{};           // 5
  std::string autoScript{};         // 6: the script automatic mode runs
  std::string mode{};               // 8: AUTOMATIC or MANUAL
  std::string primaryPrompt{};      // 14
  std::string secondaryPrompt{};    // 15
  std::string loaderModeCommand{};  // 19
  std::string terminalVisible{};    // 20
  std::string background{};         // 21: the terminal's background colour code
  std::string textColour{};         // 22: the terminal's text colour code
  std::string branding{};           // 23: the branding code

  // The uncounted section line at the top (nothing when empty), each line's end, and a UTF-8
  // byte-order mark before everything.
  std::string section = "[Loader]";
  std::string lineEnd = "\n";
  bool byteOrderMark = false;

  // The file's text.
  std::string text() const;
};

// The line a unit on COM1 usually runs at: 38400 baud, 8 data bits, no parity, 1 stop bit,
// prompts "#" and ">".
SettingsFile usual_settings();

}  // namespace romwell::sim
