/*
 * Implements the text rules that commands share: reading numbers and escapes, cutting arguments
 * out of a command line, wording messages and checking UTF-8. The functions keep no state. A
 * missing argument comes back as nothing, an argument that is present but empty as an empty
 * string.
 */
#include "core/text_rules.h"

#include <cstdint>
#include <limits>

namespace romwell {

namespace {
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

std::int32_t parse_decimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // One more than the largest positive value, which is the magnitude of the smallest negative one.
  // Digits 4294967296 stop at 2147483648: with a minus that is the result, without one it becomes
  // 2147483647.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;  // keeps growing digits from overflowing
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(value > kLimit - 1 ? kLimit - 1 : value);
}

std::string replace_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both characters are consumed on a match. In "^^M" the first '^' is copied and the other two
    // become the carriage return.
    if (text[i] == '^' && i + 1 < text.size() && text[i + 1] == 'M') {
      out.push_back('\r');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string decimal(long long value) { return std::to_string(value); }

ShownText no_port_open_message() {
  ShownText text("Error! No COM port is open.");
  text.menuHint().add(" Exiting script.");
  return text;
}

ShownText port_error_text(const PortError& error, int com) {
  // Without a label or a positive COM number there is nothing to mention, so the error's own text
  // is shown.
  if (error.label().empty() || com <= 0) return ShownText(error.what());
  ShownText text;
  text.portLabel(com, error.label()).add(": " + error.reason());
  return text;
}

std::optional<std::string> quoted_text(std::string_view line) {
  const auto quote = line.find('"');
  if (quote == std::string_view::npos) return std::nullopt;
  // The text ends one character before the end of the line. A line whose only quote is its
  // last character holds an empty text.
  const std::size_t begin = quote + 1;
  // In the eight characters say "ab" the text begins at 5 and ends before 7, giving ab. The quote
  // found above guarantees that the line is not empty.
  const std::size_t end = line.size() - 1;
  if (end <= begin) return std::string();
  return std::string(line.substr(begin, end - begin));
}

std::optional<std::string> blank_separated_value(std::string_view line) {
  auto pos = line.find(' ');
  if (pos == std::string_view::npos) return std::nullopt;
  while (pos < line.size() && line[pos] == ' ') ++pos;
  // A line that ends in its blanks gives an empty value, not a missing one, since `pos` then
  // equals the size.
  return std::string(line.substr(pos));
}

std::string too_long_message(std::string_view what, std::size_t limit, std::string_view line) {
  return "Error! " + std::string(what) + " longer than " + std::to_string(limit) +
         " characters in script line: " + std::string(line) + " Exiting script.";
}

// `at` must lie inside the text; the lead byte is read without a check.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The range the second byte may take: it excludes overlong forms, surrogates and values
  // beyond U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Checked before any further byte is read, so a cut sequence cannot lead past the end.
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool is_utf8(std::string_view text) {
  // Each step jumps a whole sequence, so continuation bytes are not tested as leads. Empty text
  // passes.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace romwell
