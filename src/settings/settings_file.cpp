#include "settings/settings_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/text_file.h"
#include "core/text_rules.h"

namespace romwell {

namespace {

constexpr int kAcceptedBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFileMark = 26;  // Ctrl-Z ends a text file
constexpr std::size_t kChunkSize = 16 * 1024;

// Positions of the settings that read_defaults applies.
enum Position {
  kPortPosition = 1,
  kBaudPosition = 2,
  kDataBitsPosition = 3,
  kParityPosition = 4,
  kStopBitsPosition = 5,
  kAutoScriptPosition = 6,
  kAutomaticModePosition = 8,
  kPrimaryPromptPosition = 14,
  kSecondaryPromptPosition = 15,
  kLoaderModeCommandPosition = 19,
  kTerminalVisiblePosition = 20,
  kBackgroundPosition = 21,
  kTextColourPosition = 22,
};

struct CountedLine {
  int position;
  std::string_view text;  // the line without its line feed; meaningless when overLong
  bool overLong;          // more than kMaxSettingsLineLength characters
};

// Reads the file as text and hands each counted line to `handle`, up to the 29th or until
// `handle` returns false. A line over the width keeps only its start, so a file of any size or
// content costs a fixed amount of memory. A UTF-8 byte-order mark is skipped. A read error
// ends the file where it happened. `refusal` (when given) receives the message for a file
// that exists but is not read: not a regular file, or saved as UTF-16 or UTF-32.
SettingsRead for_each_counted_line(const std::string& path,
                                   const std::function<bool(const CountedLine&)>& handle,
                                   std::string* refusal = nullptr) {
  OpenedFile opened = open_regular_file(path);
  switch (opened.refusal) {
    case OpenRefusal::None:
      break;
    case OpenRefusal::Folder:
    case OpenRefusal::NotRegular:
    case OpenRefusal::Unreadable:
      if (refusal != nullptr) {
        *refusal = "Error! Settings file " + path + " " + refusal_phrase(opened.refusal) +
                   ". Settings not read.";
      }
      return SettingsRead::Refused;
    case OpenRefusal::Missing:
      return SettingsRead::Missing;
  }
  const FilePtr file = std::move(opened.file);
  if (const std::string encoding = skip_byte_order_mark(file.get()); !encoding.empty()) {
    if (refusal != nullptr) *refusal = encoding_refusal_message(path, encoding);
    return SettingsRead::Refused;
  }

  std::vector<char> buffer(kChunkSize);
  std::string line;
  bool overLong = false;
  int position = 1;
  // Ends the line being collected; false once reading must stop.
  auto complete_line = [&] {
    // An over-long line keeps its start, so it is judged by its first character too.
    const bool counted = !line.empty() && line[0] != ';' && line[0] != '[';
    bool go_on = true;
    if (counted) {
      go_on = handle({position, line, overLong});
      ++position;
    }
    line.clear();
    overLong = false;
    return go_on && position <= kLastSettingsPosition;
  };

  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      if (c == kCarriageReturn) continue;
      if (c == kEndOfFileMark) {
        complete_line();
        return SettingsRead::Read;
      }
      if (c == kLineFeed) {
        if (!complete_line()) return SettingsRead::Read;
      } else if (line.size() < kMaxSettingsLineLength) {
        line.push_back(c);
      } else {
        overLong = true;
      }
    }
  }
  // A last line without a line feed counts like any other.
  complete_line();
  return SettingsRead::Read;
}

// The value after the first '=', or nothing when the line has none.
std::optional<std::string_view> value_of(std::string_view line) {
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return line.substr(equals + 1);
}

std::string_view skip_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Position 1: the number that starts at the first digit 1 to 9; whatever precedes it (blanks,
// "COM", zeros, a sign) is skipped.
std::optional<int> port_number(std::string_view value) {
  const auto first = value.find_first_of("123456789");
  if (first == std::string_view::npos) return std::nullopt;
  return parse_decimal(value.substr(first));
}

// Position 8: letters upper-cased and spaces removed; everything else stays.
std::string automatic_word(std::string_view value) {
  std::string word;
  for (char c : value) {
    if (c == ' ') continue;
    word.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return word;
}

bool in_range(std::int32_t value, int low, int high) {
  return value >= low && value <= high;
}

// Collects what each counted line supplies into a Settings value.
class SettingsParser {
 public:
  bool take(const CountedLine& line) {
    if (line.overLong) {
      ignore(line.position);
    } else if (const auto value = value_of(line.text)) {
      take(line.position, *value);
    }
    return true;
  }

  const Settings& settings() const { return s_; }

 private:
  // A value that cannot be used: the setting keeps what it had.
  void ignore(int position) {
    if (position == kBaudPosition) s_.baudInvalid = true;
    if (position == kPrimaryPromptPosition) s_.primaryPrompt.reset();
    if (position == kSecondaryPromptPosition) s_.secondaryPrompt.reset();
  }

  // A number of the positions whose whole value is one (2 to 5); nothing when over the width.
  static std::optional<std::int32_t> short_number(std::string_view value) {
    if (value.size() > kMaxSettingsNumberLength) return std::nullopt;
    return parse_decimal(value);
  }

  // A text of the positions that skip leading spaces; nothing when over the width.
  static std::optional<std::string> text(std::string_view value, std::size_t width) {
    const std::string_view kept = skip_spaces(value);
    if (kept.size() > width) return std::nullopt;
    return std::string(kept);
  }

  // A colour code: any text reads as a number (a word as 0); nothing outside 0 to 5.
  static std::optional<int> colour(std::string_view value) {
    const std::int32_t code = parse_decimal(value);
    return in_range(code, 0, 5) ? std::optional<int>(code) : std::nullopt;
  }

  void take(int position, std::string_view value) {
    switch (position) {
      case kPortPosition:
        if (const auto n = port_number(value)) s_.port = *n;
        break;
      case kBaudPosition: {
        const auto baud = short_number(value);
        if (!baud || std::find(std::begin(kAcceptedBauds), std::end(kAcceptedBauds), *baud) ==
                         std::end(kAcceptedBauds)) {
          s_.baudInvalid = true;
        } else {
          s_.baud = *baud;
        }
        break;
      }
      case kDataBitsPosition:
        if (const auto bits = short_number(value); bits && in_range(*bits, 5, 8)) {
          s_.dataBits = *bits;
        }
        break;
      case kParityPosition:
        if (const auto code = short_number(value); code && in_range(*code, 0, 4)) {
          s_.parity = static_cast<Parity>(*code);
        }
        break;
      case kStopBitsPosition:
        if (const auto bits = short_number(value); bits && in_range(*bits, 1, 2)) {
          s_.stopBits = *bits;
        }
        break;
      case kAutoScriptPosition:
        if (auto path = text(value, kMaxAutoScriptPathLength)) s_.autoScriptPath = *path;
        break;
      case kAutomaticModePosition:
        if (const std::string word = automatic_word(value);
            word.size() <= kMaxSettingsNumberLength && word == "AUTOMATIC") {
          s_.automaticMode = true;
        }
        break;
      case kPrimaryPromptPosition:
        s_.primaryPrompt = text(value, kMaxPromptLength);
        break;
      case kSecondaryPromptPosition:
        s_.secondaryPrompt = text(value, kMaxPromptLength);
        break;
      case kLoaderModeCommandPosition:
        if (const auto command = text(value, kMaxLoaderModeCommandLength);
            command && !command->empty()) {
          s_.loaderModeCommand = *command + "\r";
        }
        break;
      case kTerminalVisiblePosition:
        if (const std::int32_t shown = parse_decimal(value); shown == 0 || shown == 1) {
          s_.terminalVisible = shown == 1;
        }
        break;
      case kBackgroundPosition:
        s_.background = colour(value);
        break;
      case kTextColourPosition:
        s_.textColour = colour(value);
        break;
      default:
        // Positions without a meaning, and the branding code, which the splash window reads.
        break;
    }
  }

  Settings s_;
};

}  // namespace

SettingsFile parse_settings(const std::string& path) {
  SettingsParser parser;
  SettingsFile file;
  file.read = for_each_counted_line(
      path, [&parser](const CountedLine& line) { return parser.take(line); }, &file.refusal);
  if (file.read == SettingsRead::Read) file.settings = parser.settings();
  // A file that was not read supplies no prompt either.
  if (file.read != SettingsRead::Read) file.settings.primaryPrompt.reset();
  if (file.read != SettingsRead::Read) file.settings.secondaryPrompt.reset();
  return file;
}

void apply_settings(Loader& loader, const Settings& s) {
  LoaderState& st = loader.state;
  // In the order of the file's positions, so the desk sees what it saw as the file was read.
  if (s.port) st.ConfiguredPort = *s.port;
  if (s.baudInvalid) {
    loader.message(kInvalidBaudMessage);
  } else if (s.baud) {
    loader.port.setBaud(*s.baud);
    loader.desk.lineRateSet(loader.port.baud());
  }
  if (s.dataBits) loader.port.setDataBits(*s.dataBits);
  if (s.parity) loader.port.setParity(*s.parity);
  if (s.stopBits) loader.port.setStopBits(*s.stopBits);
  if (s.autoScriptPath) st.AutoScriptPath = *s.autoScriptPath;
  if (s.automaticMode) st.AutomaticMode = true;
  if (s.loaderModeCommand) st.LoaderModeCommand = *s.loaderModeCommand;
  if (s.terminalVisible || s.background || s.textColour) {
    loader.desk.terminalLookSet({s.terminalVisible, s.background, s.textColour});
  }
  // Both prompts at the end, as the file supplied them.
  if (s.primaryPrompt) st.PrimaryPrompt = *s.primaryPrompt;
  if (s.secondaryPrompt) st.SecondaryPrompt = *s.secondaryPrompt;
}

SettingsRead read_defaults(Loader& loader, const std::string& path) {
  const SettingsFile file = parse_settings(path);
  if (file.read == SettingsRead::Read) apply_settings(loader, file.settings);
  if (file.read == SettingsRead::Refused) loader.message(file.refusal);
  return file.read;
}

std::optional<std::int32_t> read_branding_code(const std::string& path) {
  std::optional<std::int32_t> code;
  for_each_counted_line(path, [&code](const CountedLine& line) {
    if (line.position < kBrandingPosition) return true;
    if (!line.overLong) {
      if (const auto value = value_of(line.text)) code = parse_decimal(skip_spaces(*value));
    }
    return false;
  });
  return code;
}

}  // namespace romwell
