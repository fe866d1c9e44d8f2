/*
 * Builds the text of a settings file from string fields, as lines numbered from P1 upwards after
 * an optional byte order mark and section line. usual_settings gives a filled-in start that a test
 * can alter before calling text().
 */
#include "testing/settings_file.h"

#include <array>
#include <utility>

namespace romwell::sim {
namespace {

constexpr int kAlwaysWrittenUpTo = 15;

}  // namespace

std::string SettingsFile::text() const {
  const std::array<std::pair<int, const std::string*>, 14> fields = {{
      {1, &port},
      {2, &baud},
      {3, &dataBits},
      {4, &parity},
      {5, &stopBits},
      {6, &autoScript},
      {8, &mode},
      {14, &primaryPrompt},
      {15, &secondaryPrompt},
      {19, &loaderModeCommand},
      {20, &terminalVisible},
      {21, &background},
      {22, &textColour},
      {23, &branding},
  }};
  // Later positions are written only up to the last filled one: with background set, the lines run
  // to P21, and an unset P19 still appears as "P19=".
  int last = kAlwaysWrittenUpTo;
  for (const auto& [position, value] : fields) {
    if (!value->empty() && position > last) last = position;
  }
  std::string out = byteOrderMark ? "\xEF\xBB\xBF" : "";
  if (!section.empty()) out += section + lineEnd;
  for (int position = 1; position <= last; ++position) {
    // Positions without a field, such as 7, stay empty.
    std::string value;
    for (const auto& [p, v] : fields) {
      if (p == position) value = *v;
    }
    out += "P" + std::to_string(position) + "=" + value + lineEnd;
  }
  return out;
}

SettingsFile usual_settings() {
  SettingsFile file;
  file.port = "1";
  file.baud = "38400";
  file.dataBits = "8";
  file.parity = "0";
  file.stopBits = "1";
  file.primaryPrompt = "#";
  file.secondaryPrompt = ">";
  return file;
}

}  // namespace romwell::sim
