#include "unit/romwell_unit_session.h"

#include <algorithm>
#include <utility>

namespace romwell::unit {
namespace {

constexpr std::string_view kLoadKeyword = "LF";
constexpr std::size_t kMaxSumDigits = 4;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kDelete = 127;

// Bytes that fail this test, such as a tab or 0x80 to 0x9F, still enter the line; they are just
// not echoed.
bool is_printable(unsigned char c) {
  return (c >= 0x20 && c < kDelete) || c >= 0xA0;
}

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Splits off the text up to the next blank; false when there is no blank left.
bool next_field(std::string_view& rest, std::string_view& field) {
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos) return false;
  field = rest.substr(0, blank);
  rest.remove_prefix(blank + 1);
  return true;
}

// Decimal digits, no sign, no leading zero but in "0"; up to kMaxImageSize.
bool parse_size(std::string_view text, std::uint32_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_decimal_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so value cannot wrap however long the text is: 2147483647 passes,
    // 2147483648 fails at its last digit.
    if (value > kMaxImageSize) return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

// 1 to 4 lower-case hexadecimal digits, no leading zero but in "0", no prefix.
bool parse_sum(std::string_view text, std::uint16_t& out) {
  if (text.empty() || text.size() > kMaxSumDigits || (text.size() > 1 && text[0] == '0')) {
    return false;
  }
  unsigned value = 0;
  for (char c : text) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return false;
    // "1ff" goes 1, 31, 511. With at most four digits the result cannot exceed 65535, so the cast
    // below loses nothing.
    value = value * 16 + static_cast<unsigned>(digit);
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

// "LF" and "LF x" match, "LFX" does not. The size test comes first, so the index is used only when
// a third character exists.
bool looks_like_load_command(std::string_view line) {
  return line.substr(0, kLoadKeyword.size()) == kLoadKeyword &&
         (line.size() == kLoadKeyword.size() || line[kLoadKeyword.size()] == ' ');
}

// out is written only on success. For "LF  12 1f v1 b" the two blanks enclose an empty address,
// then come size 12, sum 0x1f and version "v1 b".
bool parse_load_command(std::string_view line, LoadCommand& out, std::string& error) {
  if (!looks_like_load_command(line)) {
    error = "not a load command";
    return false;
  }
  std::string_view rest = line.substr(kLoadKeyword.size());
  if (rest.empty()) {
    error = "no address, size, sum or version";
    return false;
  }
  rest.remove_prefix(1);
  std::string_view address, size, sum;
  if (!next_field(rest, address) || !next_field(rest, size)) {
    error = "too few fields";
    return false;
  }
  // The version is everything after the blank behind the sum; a line that ends right after
  // the sum has lost that blank, and is taken with an empty version all the same.
  if (!next_field(rest, sum)) {
    sum = rest;
    rest = {};
  }
  LoadCommand command;
  if (!parse_size(size, command.size)) {
    error = "size \"" + std::string(size) + "\" is not a decimal byte count below 2^31";
    return false;
  }
  if (!parse_sum(sum, command.sum)) {
    error = "sum \"" + std::string(sum) + "\" is not 1 to 4 lower-case hexadecimal digits";
    return false;
  }
  command.line = std::string(line);
  command.address = std::string(address);
  command.version = std::string(rest);
  out = std::move(command);
  return true;
}

std::uint16_t add_to_sum(std::uint16_t sum, const unsigned char* data, std::size_t n) {
  // Summed in a wide register and folded once: the byte sum of a 2 GiB image fits 64 bits.
  std::uint64_t total = sum;
  for (std::size_t i = 0; i < n; ++i) total += data[i];
  // Keeping the low 16 bits makes the result independent of how the data is sliced: 0xfff0
  // continued over one byte 0x20 gives 0x0010.
  return static_cast<std::uint16_t>(total & 0xffff);
}

// events is kept as a reference, so it must outlive the session. loader_mode_ reads the member
// behaviour_, which is declared, and therefore initialised, before it.
UnitSession::UnitSession(UnitBehaviour behaviour, UnitEvents& events)
    : behaviour_(std::move(behaviour)),
      events_(events),
      loader_mode_(behaviour_.starts_in_loader_mode) {}

std::size_t UnitSession::feed(const unsigned char* data, std::size_t n, std::uint64_t data_budget) {
  std::size_t taken = 0;
  while (taken < n) {
    if (receiving_) {
      // At least 1 here, because an image is finished as soon as its last byte is in and an empty
      // one never gets this far. A chunk of 0 therefore means that the budget is used up.
      const std::uint64_t wanted = command_.size - received_;
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>({wanted, data_budget, n - taken}));
      if (chunk == 0) break;
      // The host sees the chunk before it is counted, so image_received() does not include it
      // during this call.
      events_.image_data(data + taken, chunk);
      received_sum_ = add_to_sum(received_sum_, data + taken, chunk);
      received_ += chunk;
      data_budget -= chunk;
      taken += chunk;
      // Bytes left over after the image are read as line input by the next round; with size 5 and
      // 8 bytes at hand, the last 3 start a line.
      if (received_ == command_.size) finish_image();
    } else {
      take_line_byte(data[taken]);
      ++taken;
    }
  }
  return taken;
}

// Does not look at answer_after, so a unit that holds back its prompts still echoes.
void UnitSession::echo(std::string_view bytes) {
  if (behaviour_.echo && !behaviour_.silent) events_.reply(bytes);
}

// A console's line editing: true when the byte was a backspace or delete and has been dealt
// with.
bool UnitSession::erase_last(unsigned char c) {
  if (!behaviour_.echo || (c != kBackspace && c != kDelete)) return false;
  // In an overlong line the surplus bytes were never stored, so there is no matching last byte to
  // take back.
  if (line_.empty() || line_overlong_) return true;
  line_.pop_back();
  echo(c == kBackspace ? std::string_view("\b") : std::string_view("\b \b"));
  return true;
}

void UnitSession::take_line_byte(unsigned char c) {
  if (c == kCarriageReturn) {
    // Sent before end_line so that the prompt lands on a new line: "\r\n#".
    echo("\r\n");
    end_line();
  } else if (c != kLineFeed && !erase_last(c)) {
    if (line_.size() < kMaxLineLength) {
      line_.push_back(static_cast<char>(c));
      if (is_printable(c)) echo(std::string_view(reinterpret_cast<const char*>(&c), 1));
    } else {
      line_overlong_ = true;
    }
  }
}

void UnitSession::end_line() {
  ++carriage_returns_;
  const bool answers = !behaviour_.silent && carriage_returns_ >= behaviour_.answer_after;
  std::string line = std::move(line_);
  line_.clear();
  const bool overlong = std::exchange(line_overlong_, false);
  if (overlong) {
    events_.rejected_line(line.substr(0, 40) + "...",
                          "longer than " + std::to_string(kMaxLineLength) + " characters");
  } else if (!loader_mode_) {
    if (behaviour_.loader_mode_allowed && line == behaviour_.loader_command) loader_mode_ = true;
  } else if (looks_like_load_command(line)) {
    LoadCommand command;
    std::string error;
    if (parse_load_command(line, command, error)) {
      start_image(std::move(command));
      return;
    }
    events_.rejected_line(line, error);
  }
  if (answers && behaviour_.serial && line == kSerialCommand) {
    events_.reply("Serial: " + *behaviour_.serial + "\r\n");
  }
  if (answers) {
    events_.reply(loader_mode_ ? behaviour_.secondary_prompt : behaviour_.primary_prompt);
  }
}

// The state is reset before image_started, so a host asking from inside that event already sees
// the new image with nothing received.
void UnitSession::start_image(LoadCommand command) {
  command_ = std::move(command);
  received_ = 0;
  received_sum_ = 0;
  receiving_ = true;
  events_.image_started(command_);
  // No data byte will come to trigger the end, and feed would stop at a chunk of 0, so an empty
  // image finishes at once with sum 0.
  if (command_.size == 0) finish_image();
}

void UnitSession::finish_image() {
  receiving_ = false;
  // The received sum is handed over without being compared to command_.sum; the verdict is left to
  // the host.
  events_.image_finished(command_, received_sum_);
}

}  // namespace romwell::unit
