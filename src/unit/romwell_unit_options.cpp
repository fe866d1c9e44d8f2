#include "unit/romwell_unit_options.h"

#include <charconv>
#include <functional>
#include <string_view>
#include <vector>

namespace romwell::unit {
namespace {

// The usage errors in the option table spell these limits out as text, so a changed limit needs
// its message changed as well.
constexpr std::uint64_t kMaxHoldMs = 3'600'000;
constexpr std::uint64_t kMaxRate = 1'000'000'000;
// Two counts of this size still add up without wrapping in 64 bits.
constexpr std::uint64_t kMaxCount = UINT64_C(1) << 62;

// Accepts decimal digits only, so a sign, a blank or an empty text fails, while leading zeros pass
// ("007" is 7). Both bounds are inclusive. out is written only on success, so a refused number
// leaves the option at its former value.
bool parse_count(std::string_view text, std::uint64_t low, std::uint64_t high, std::uint64_t& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text of digits alone can still be too large for 64 bits, as twenty nines are; from_chars
  // reports that through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (value < low || value > high) return false;
  out = value;
  return true;
}

bool has_line_end(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string usage_text() {
  return R"(Usage: romwell-unit [OPTION]...
A virtual target unit on a pseudo-terminal, for running loader scripts without hardware.
It links PATH to the pseudo-terminal's device; point the tool's COM port at PATH
(for instance ROMWELL_COM1=/tmp/romwell-unit). It runs until SIGINT, SIGTERM or SIGHUP,
then removes its link. SIGUSR1 swaps the unit for a new one behind the same terminal, as
units are swapped in a fixture whose adapter stays plugged in: the new unit starts in
command mode, with the next --serial.

The unit starts in command mode and answers each carriage return with the primary
prompt. The loader command followed by a carriage return puts it in loader mode, where
each carriage return is answered with the secondary prompt, and where a line
  LF <address> <size> <sum> <version>
announces an image: the next <size> bytes are its data. <size> is decimal, <sum> the
16-bit byte sum in lower-case hexadecimal, <address> one word (may be empty),
<version> the rest of the line (may be empty or hold blanks).

  --link PATH            symlink to create (default /tmp/romwell-unit); an existing
                         file is never replaced, a symlink only when it is dangling
  --primary TEXT         primary prompt (default "#")
  --secondary TEXT       secondary (loader) prompt (default ">")
  --loader-command TEXT  command that enters loader mode (default "LOADR")
  --store DIR            write each image to DIR/image-NNNN.bin (NNNN counts from 0001,
                         skipping names in use) before its line is printed; data
                         still arriving is in DIR/image-NNNN.part
  --silent               never answer
  --no-echo              do not echo what arrives at the prompts (echo is on: each
                         typed byte comes back, a carriage return as CR LF)
  --no-loader-mode       ignore the loader command: only the primary prompt answers
  --serial TEXT          answer the line SN with "Serial: TEXT", CR LF, then the
                         prompt (a unit's identity for the tool's --id-command);
                         given again, the serial of the unit swapped in at the next
                         SIGUSR1
  --answer-after N       answer only from the N-th carriage return on (N >= 1); the
                         lines before it are still acted on
  --hold-ms MS           pause reading for MS milliseconds after every 2000 bytes of
                         an image (the tool's blocks), as a unit holding CTS low:
                         the tool's writes wait meanwhile
  --rate BYTES_PER_S     read at most this many bytes per second (a line speed)
  --stop-after BYTES     take no image byte beyond the first BYTES of the run (over all
                         images); from then on read nothing at all
  -h, --help             show this text and exit
  -V, --version          print the version and exit

Standard output: one line per image once its last byte has arrived,
  image address=<address> size=<size> sum=<sum> version=<version> OK
with BAD in place of OK when the bytes do not add up to <sum>. <address>, <size>,
<sum> and <version> are as announced; bytes below 32, from 127 on, and the backslash
are written as \xNN. Notes and errors go to standard error, among them for each
non-empty image "image <n>: first to last data byte in <microseconds> us".

Exit status: 0 after a signal, 1 when the pseudo-terminal, the link or the store cannot
be set up (or waiting for input fails), 2 for bad arguments.
)";
}

std::string version_text() {
  return std::string("romwell-unit ") + ROMWELL_VERSION + "\n";
}

ParseOutcome parse_options(int argc, char** argv, UnitOptions& options, std::string& error) {
  UnitBehaviour& unit = options.behaviour;
  struct ValueOption {
    std::string_view name;
    std::function<bool(std::string_view)> apply;
    const char* expected;
  };
  const std::vector<ValueOption> value_options = {
      {"--link",
       [&](std::string_view v) {
         options.link = std::string(v);
         return !v.empty();
       },
       "a path"},
      {"--primary",
       [&](std::string_view v) {
         unit.primary_prompt = std::string(v);
         return !has_line_end(v);
       },
       "a text without carriage return or line feed"},
      {"--secondary",
       [&](std::string_view v) {
         unit.secondary_prompt = std::string(v);
         return !has_line_end(v);
       },
       "a text without carriage return or line feed"},
      {"--loader-command",
       [&](std::string_view v) {
         unit.loader_command = std::string(v);
         return !v.empty() && !has_line_end(v);
       },
       "a non-empty text without carriage return or line feed"},
      {"--serial",
       [&](std::string_view v) {
         if (!unit.serial) unit.serial = std::string(v);
         options.serials.emplace_back(v);
         return !v.empty() && !has_line_end(v);
       },
       "a non-empty text without carriage return or line feed"},
      {"--store",
       [&](std::string_view v) {
         options.store_dir = std::string(v);
         return !v.empty();
       },
       "a folder"},
      {"--answer-after",
       [&](std::string_view v) { return parse_count(v, 1, kMaxCount, unit.answer_after); },
       "a whole number from 1"},
      {"--hold-ms",
       [&](std::string_view v) { return parse_count(v, 0, kMaxHoldMs, options.hold_ms); },
       "milliseconds from 0 to 3600000"},
      {"--rate", [&](std::string_view v) { return parse_count(v, 1, kMaxRate, options.rate); },
       "bytes per second from 1 to 1000000000"},
      {"--stop-after",
       [&](std::string_view v) {
         std::uint64_t n = 0;
         if (!parse_count(v, 0, kMaxCount, n)) return false;
         options.stop_after = n;
         return true;
       },
       "a byte count from 0"},
  };

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // "--" ends the options; the unit takes no other arguments.
    if (arg == "--") {
      if (i + 1 < argc) {
        error = "unexpected argument " + std::string(argv[i + 1]);
        return ParseOutcome::kBad;
      }
      break;
    }
    if (arg == "--help" || arg == "-h") return ParseOutcome::kHelp;
    if (arg == "--version" || arg == "-V") return ParseOutcome::kVersion;
    if (arg == "--silent") {
      unit.silent = true;
      continue;
    }
    if (arg == "--no-echo") {
      unit.echo = false;
      continue;
    }
    if (arg == "--no-loader-mode") {
      unit.loader_mode_allowed = false;
      continue;
    }
    // Both "--name VALUE" and "--name=VALUE".
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const ValueOption* option = nullptr;
    for (const auto& candidate : value_options) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) {
      error = arg.starts_with("-") ? "unknown option " + std::string(arg)
                                   : "unexpected argument " + std::string(arg);
      return ParseOutcome::kBad;
    }
    if (!value) {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value: " + option->expected;
        return ParseOutcome::kBad;
      }
      value = std::string_view(argv[++i]);
    }
    if (!option->apply(*value)) {
      error = std::string(name) + " \"" + std::string(*value) + "\": expected " + option->expected;
      return ParseOutcome::kBad;
    }
  }
  return ParseOutcome::kRun;
}

}  // namespace romwell::unit
