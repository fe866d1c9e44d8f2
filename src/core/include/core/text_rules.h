// Small text rules shared by the script commands, the upload commands and the settings reader:
// numbers, escapes, the argument forms of a command line and the texts more than one command
// shows.
//
// Argument forms of a command line:
//  - quoted text: starts after the first double quote of the line and ends one character
//    before the end of the line (the last character is dropped whatever it is);
//  - blank-separated value: starts after the first blank, further blanks skipped, to the end.
// A line without its argument's delimiter has no effect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/com_port.h"
#include "core/shown_text.h"

namespace romwell {

// Reads a decimal integer as the C library's atol does: leading white space, one optional
// sign, digits up to the first non-digit; no digits read as 0. Values beyond the 32-bit range
// are clamped to it (atol leaves them undefined).
std::int32_t parse_decimal(std::string_view text);

// Replaces every '^' followed by a capital 'M' with a carriage return, left to right, never
// overlapping. A '^' before anything else stays.
std::string replace_escapes(std::string_view text);

// Decimal text of a number, as the status texts and labels show it.
std::string decimal(long long value);

// Shown by the commands that talk to the unit (_TC, _LD) and by an upload when no port is open:
// "Error! No COM port is open. Select a COM port from the RS232 Config menu. Exiting script."
ShownText no_port_open_message();

// A port error as messages name it: "LABEL: REASON", the label a mention of COM `com`.
ShownText port_error_text(const PortError& error, int com);

// The status text of a run that did not do what it was for.
inline constexpr char kUnsuccessfulStatus[] = "Unsuccessful. Upload terminated by user/error(s).";

// The argument forms, applied to a command line. Nothing when the delimiter is missing.
std::optional<std::string> quoted_text(std::string_view line);
std::optional<std::string> blank_separated_value(std::string_view line);

// Message for a value too long for the field that receives it: names the limit and the line.
std::string too_long_message(std::string_view what, std::size_t limit, std::string_view line);

// The length of the well-formed UTF-8 sequence that starts at `text[at]` (1 to 4), or 0 when
// none does there (a stray continuation byte, an overlong form, a surrogate, a value beyond
// U+10FFFF, a sequence cut short). File names are bytes that need not be UTF-8.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// True when the whole of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace romwell
