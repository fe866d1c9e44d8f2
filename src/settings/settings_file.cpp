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

constexpr char kInvalidBaudMessage[] = "Error! Baud Rate set in INI file is invalid!";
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

class DefaultsReader {
 public:
  explicit DefaultsReader(Loader& loader) : l_(loader), st_(loader.state) {}

  bool apply(const CountedLine& line) {
    if (line.overLong) {
      ignore(line.position);
    } else if (const auto value = value_of(line.text)) {
      apply(line.position, *value);
    }
    return true;
  }

  // Both prompts take what the file supplied for them: empty text when it supplied nothing.
  void finish() {
    if (primary_) st_.PrimaryPrompt = *primary_;
    if (secondary_) st_.SecondaryPrompt = *secondary_;
  }

 private:
  // A value that cannot be used: the setting keeps what it had.
  void ignore(int position) {
    if (position == kBaudPosition) l_.message(kInvalidBaudMessage);
    if (position == kPrimaryPromptPosition) primary_.reset();
    if (position == kSecondaryPromptPosition) secondary_.reset();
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

  void apply(int position, std::string_view value) {
    switch (position) {
      case kPortPosition:
        if (const auto n = port_number(value)) st_.ConfiguredPort = *n;
        break;
      case kBaudPosition: {
        const auto baud = short_number(value);
        if (!baud || std::find(std::begin(kAcceptedBauds), std::end(kAcceptedBauds), *baud) ==
                         std::end(kAcceptedBauds)) {
          l_.message(kInvalidBaudMessage);
          break;
        }
        l_.port.setBaud(*baud);
        l_.desk.setComBaudLabel(decimal(l_.port.baud()));
        break;
      }
      case kDataBitsPosition:
        if (const auto bits = short_number(value); bits && in_range(*bits, 5, 8)) {
          l_.port.setDataBits(*bits);
        }
        break;
      case kParityPosition:
        if (const auto code = short_number(value); code && in_range(*code, 0, 4)) {
          l_.port.setParity(static_cast<Parity>(*code));
        }
        break;
      case kStopBitsPosition:
        if (const auto bits = short_number(value); bits && in_range(*bits, 1, 2)) {
          l_.port.setStopBits(*bits);
        }
        break;
      case kAutoScriptPosition:
        if (auto path = text(value, kMaxAutoScriptPathLength)) st_.AutoScriptPath = *path;
        break;
      case kAutomaticModePosition:
        if (const std::string word = automatic_word(value);
            word.size() <= kMaxSettingsNumberLength && word == "AUTOMATIC") {
          st_.AutomaticMode = true;
        }
        break;
      case kPrimaryPromptPosition:
        primary_ = text(value, kMaxPromptLength);
        break;
      case kSecondaryPromptPosition:
        secondary_ = text(value, kMaxPromptLength);
        break;
      case kLoaderModeCommandPosition:
        if (const auto command = text(value, kMaxLoaderModeCommandLength);
            command && !command->empty()) {
          st_.LoaderModeCommand = *command + "\r";
        }
        break;
      case kTerminalVisiblePosition: {
        const std::int32_t shown = parse_decimal(value);
        const bool checked = l_.desk.terminalVisibleChecked();
        if ((shown == 0 && checked) || (shown == 1 && !checked)) l_.desk.VisibleMenuClick();
        break;
      }
      case kBackgroundPosition:
        if (const auto code = parse_decimal(value); in_range(code, 0, 5)) {
          l_.desk.setTerminalBackground(code);
        }
        break;
      case kTextColourPosition:
        if (const auto code = parse_decimal(value); in_range(code, 0, 5)) {
          l_.desk.setTerminalTextColour(code);
        }
        break;
      default:
        // Positions without a meaning, and the branding code, which the splash window reads.
        break;
    }
  }

  Loader& l_;
  LoaderState& st_;
  // What positions 14 and 15 supplied: empty text until they do, nothing when their value
  // could not be used (the prompt then keeps what it had).
  std::optional<std::string> primary_ = std::string();
  std::optional<std::string> secondary_ = std::string();
};

}  // namespace

SettingsRead read_defaults(Loader& loader, const std::string& path) {
  DefaultsReader reader(loader);
  std::string refusal;
  const SettingsRead read = for_each_counted_line(
      path, [&reader](const CountedLine& line) { return reader.apply(line); }, &refusal);
  if (read == SettingsRead::Read) reader.finish();
  if (read == SettingsRead::Refused) loader.message(refusal);
  return read;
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
