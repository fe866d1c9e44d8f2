/*
 * Stateless conversions that report no errors: malformed text still gives a result.
 */
#include "core/text_rules.h"

#include <cstdint>
#include <limits>

namespace romwell {

namespace {
// Unlike std::isspace, this ignores the locale and accepts negative char values.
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
  // One above the largest result, so that the magnitude of -2147483648 still fits before it is
  // negated.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;  // keeps growing digits from overflowing
  }
  if (negative) return static_cast<std::int32_t>(-value);
  // Without a minus sign 2147483648 is one too many and becomes 2147483647.
  return static_cast<std::int32_t>(value > kLimit - 1 ? kLimit - 1 : value);
}

std::string replace_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In "^^M" the first '^' is copied and the second pairs with the 'M'; a final '^' is copied
    // too.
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

}  // namespace romwell
