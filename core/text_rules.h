// Small text rules shared by the script commands and the settings reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace romwell
