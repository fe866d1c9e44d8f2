// What the virtual unit says and hears, without any device: the command and loader modes,
// the prompts, the load command line and the image bytes that follow it.
//
// The session takes the bytes the tool sent, in any slicing, and tells its host what to answer
// and what arrived through UnitEvents. It is pure: no clock, no file, no descriptor, so the
// host decides when to read (line speed, held reads, a unit that stops reading) by how many
// image bytes it lets feed() take.
//
// Lines: every byte but a carriage return (13) goes into the current line, except a line feed
// (10), which is dropped; a carriage return ends the line. In command mode the line equal to
// the loader-mode command switches to loader mode. Each carriage return is answered with the
// prompt of the mode the unit is in once its line has been handled (primary in command mode,
// secondary in loader mode), but only from the answer_after-th carriage return on and never
// when the unit is silent. Unanswered lines are still acted on.
//
// Echo (on unless turned off, never on a silent unit): the unit echoes each line byte as it
// arrives, as a monitor console does for its operator: printable bytes and backspace as they
// are, a carriage return as carriage return and line feed (before the prompt). Backspace (8)
// and delete (127) then also edit the line: each takes back its last byte, and is neither
// echoed nor taken on an empty line (delete is echoed as backspace, blank, backspace). Image
// data is never echoed. Without echo every byte but CR and LF goes into the line unedited.
//
// Images: in loader mode a line "LF <address> <size> <sum> <version>" (single blanks; the
// address a word without blanks, possibly empty; size in decimal digits; sum the 16-bit byte
// sum in 1 to 4 lower-case hexadecimal digits; the version the rest of the line, possibly
// empty or with blanks) announces an image, and the next <size> bytes are its data, taken
// raw. Its carriage return gets no prompt: the unit is busy with the data. After the data the
// unit is back in loader mode and waits for the next carriage return. A line "LF", or one
// starting with "LF" and a blank, that does not parse is reported through rejected_line and
// otherwise treated as any other line (its carriage return is answered).
//
// Identity: a unit given a serial number answers the line "SN", in either mode, with
// "Serial: <serial number>", a carriage return and line feed, then its prompt. Without one,
// "SN" is a line like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace romwell::unit {

inline constexpr char kCarriageReturn = '\r';
inline constexpr char kLineFeed = '\n';
// Lines longer than this are ignored whole; a real unit's line buffer is far smaller.
inline constexpr std::size_t kMaxLineLength = 4096;
// The largest image the unit accepts: what a 32-bit signed size can announce.
inline constexpr std::uint64_t kMaxImageSize = 0x7fffffff;

struct UnitBehaviour {
  std::string primary_prompt = "#";
  std::string secondary_prompt = ">";
  std::string loader_command = "LOADR";
  bool silent = false;
  bool loader_mode_allowed = true;
  bool starts_in_loader_mode = false;  // as a unit already switched before the tool came
  std::uint64_t answer_after = 1;      // the first carriage return that is answered, counted from 1
  bool echo = true;
  std::optional<std::string> serial;  // answers "SN" when set
};

// The line a unit with a serial number answers with its identity.
inline constexpr char kSerialCommand[] = "SN";

// A parsed load command line.
struct LoadCommand {
  std::string line;  // as received, without its carriage return
  std::string address;
  std::uint32_t size = 0;
  std::uint16_t sum = 0;
  std::string version;
};

// Parses a line (without its carriage return) as a load command. On failure returns false and
// says why in `error`.
bool parse_load_command(std::string_view line, LoadCommand& out, std::string& error);

// True for a line that is meant as a load command: "LF" alone or followed by a blank.
bool looks_like_load_command(std::string_view line);

// The 16-bit byte sum continued over more bytes.
std::uint16_t add_to_sum(std::uint16_t sum, const unsigned char* data, std::size_t n);

class UnitEvents {
 public:
  virtual ~UnitEvents() = default;
  // Bytes the unit sends to the tool.
  virtual void reply(std::string_view bytes) = 0;
  virtual void image_started(const LoadCommand& command) = 0;
  virtual void image_data(const unsigned char* data, std::size_t n) = 0;
  // All announced bytes have arrived; received_sum is their 16-bit sum.
  virtual void image_finished(const LoadCommand& command, std::uint16_t received_sum) = 0;
  virtual void rejected_line(std::string_view line, std::string_view reason) = 0;
};

class UnitSession {
 public:
  UnitSession(UnitBehaviour behaviour, UnitEvents& events);

  // Takes bytes from the front of `data`, at most `data_budget` of them image data, and stops
  // before the first image byte beyond the budget. Returns how many bytes it took.
  std::size_t feed(const unsigned char* data, std::size_t n, std::uint64_t data_budget);

  bool in_loader_mode() const { return loader_mode_; }
  bool receiving_image() const { return receiving_; }
  // Bytes of the current image received so far, and how many it announced.
  std::uint64_t image_received() const { return received_; }
  std::uint64_t image_size() const { return command_.size; }

 private:
  void end_line();
  void take_line_byte(unsigned char c);
  bool erase_last(unsigned char c);
  void echo(std::string_view bytes);
  void start_image(LoadCommand command);
  void finish_image();

  UnitBehaviour behaviour_;
  UnitEvents& events_;
  bool loader_mode_ = false;
  std::string line_;
  bool line_overlong_ = false;
  std::uint64_t carriage_returns_ = 0;
  bool receiving_ = false;
  LoadCommand command_;
  std::uint64_t received_ = 0;
  std::uint16_t received_sum_ = 0;
};

}  // namespace romwell::unit
