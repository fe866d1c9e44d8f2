/*
 * Turns argv into a filled UnitOptions or an outcome such as help, version or a one-line error,
 * and builds the texts printed for those outcomes. One constant table describes the options, and
 * the parser, the help and the completion lines are all derived from it through kProgram.
 * parse_options lets QCommandLineParser split the arguments, explains a failed split itself, then
 * walks the options in the order typed and hands each value to a checker that stores it. Operands
 * are looked at last. Between argv and the stored strings everything travels as Latin-1 text, so
 * from_bytes and to_bytes have to be used as a pair.
 */
#include "unit_options.h"

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>

#include "cli/option_table.h"

namespace romwell::unit {
namespace {

// One hour. The refusal texts in parse_options spell this bound and the rate bound out as digits,
// so change both places together.
constexpr std::uint64_t kMaxHoldMs = 3'600'000;
constexpr std::uint64_t kMaxRate = 1'000'000'000;
// A quarter of the unsigned 64-bit range, so the sum of two accepted counts still cannot wrap.
constexpr std::uint64_t kMaxCount = UINT64_C(1) << 62;

// romwell-unit's options, in the order of its help.
constexpr cli::Option kOptions[] = {
    {"", "link", "PATH", R"(symlink to create (default /tmp/romwell-unit); an existing
file is never replaced, a symlink only when it is dangling)",
     cli::Offer::Files},
    {"", "primary", "TEXT", R"(primary prompt (default "#"))"},
    {"", "secondary", "TEXT", R"(secondary (loader) prompt (default ">"))"},
    {"", "loader-command", "TEXT", R"(command that enters loader mode (default "LOADR"))"},
    {"", "store", "DIR", R"(write each image to DIR/image-NNNN.bin (NNNN counts from 0001,
skipping names in use) before its line is printed; data
still arriving is in DIR/image-NNNN.part)",
     cli::Offer::Folders},
    {"", "silent", "", "never answer"},
    {"", "no-echo", "", R"(do not echo what arrives at the prompts (echo is on: each
typed byte comes back, a carriage return as CR LF))"},
    {"", "no-loader-mode", "", "ignore the loader command: only the primary prompt answers"},
    {"", "serial", "TEXT", R"(answer the line SN with "Serial: TEXT", CR LF, then the
prompt (a unit's identity for the tool's --id-command);
given again, the serial of the unit swapped in at the next
SIGUSR1)"},
    {"", "answer-after", "N", R"(answer only from the N-th carriage return on (N >= 1); the
lines before it are still acted on)"},
    {"", "hold-ms", "MS", R"(pause reading for MS milliseconds after every 2000 bytes of
an image (the tool's blocks), as a unit holding CTS low:
the tool's writes wait meanwhile)"},
    {"", "rate", "BYTES_PER_S", "read at most this many bytes per second (a line speed)"},
    {"", "stop-after", "BYTES", R"(take no image byte beyond the first BYTES of the run (over all
images); from then on read nothing at all)"},
    {"h", "help", "", "show this text and exit"},
    {"V", "version", "", "print the version and exit"},
};

constexpr cli::Program kProgram{"romwell-unit", kOptions, cli::Offer::Nothing, 25};

// Ends with an empty line because usage_text puts the option list directly behind it;
// kAfterOptions begins with a line feed for the same kind of join.
const char kUsage[] = R"(Usage: romwell-unit [OPTION]...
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

)";

const char kAfterOptions[] = R"(
Standard output: one line per image once its last byte has arrived,
  image address=<address> size=<size> sum=<sum> version=<version> OK
with BAD in place of OK when the bytes do not add up to <sum>. <address>, <size>,
<sum> and <version> are as announced; bytes below 32, from 127 on, and the backslash
are written as \xNN. Notes and errors go to standard error, among them for each
non-empty image "image <n>: first to last data byte in <microseconds> us".

Exit status: 0 after a signal, 1 when the pseudo-terminal, the link or the store cannot
be set up (or waiting for input fails), 2 for bad arguments.
)";

// Accepts plain decimal digits within low..high, both ends included. `out` is written on success
// alone, so a refused value leaves the earlier setting in place. Leading zeros pass: "007" gives
// 7.
bool parse_count(std::string_view text, std::uint64_t low, std::uint64_t high, std::uint64_t& out) {
  // Signs, blanks and hexadecimal prefixes end here, so "+5", " 5" and "0x10" are refused.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With nothing but digits left, this catches overflow: 18446744073709551616, one more than 64
  // bits hold, comes back as an error code and not as a wrapped number.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (value < low || value > high) return false;
  out = value;
  return true;
}

bool has_line_end(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Arguments pass through Latin-1, which maps every byte to one character and back: the
// option names are ASCII, and every value comes back as the very bytes given.
QString from_bytes(const char* bytes) {
  return QString::fromLatin1(bytes);
}
std::string to_bytes(const QString& text) {
  // Lossless just for characters up to U+00FF, which is all that from_bytes produces; text from
  // elsewhere may lose characters here.
  return text.toLatin1().toStdString();
}

// The argument, as given, that the parser found no option for: "--bogus=1", "-x".
std::string unknown_argument(const QStringList& arguments, const QString& name) {
  // Starts at 1 to pass over the program's name.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == QLatin1String("--")) break;
    if (arg.startsWith(QLatin1String("--"))) {
      // For "--bogus=1" the part between the dashes and the first "=" is "bogus"; on a match the
      // whole argument is returned, value included.
      if (arg.mid(2).section(QLatin1Char('='), 0, 0) == name) return to_bytes(arg);
    } else if (arg.startsWith(QLatin1Char('-')) && name.size() == 1 && arg.contains(name)) {
      // Short options can be typed as a cluster, so the letter is searched for anywhere in the
      // argument: "x" finds "-hx", and the message then quotes "-hx".
      return to_bytes(arg);
    }
  }
  // No argument matched, so the option is rebuilt from its bare name, with one dash for a single
  // letter and two otherwise.
  return (name.size() == 1 ? "-" : "--") + to_bytes(name);
}

// The table's long name of an option the parser found ("h" is "help"); the hidden option's own.
std::string_view long_name(const std::string& found) {
  for (const cli::Option& option : kOptions) {
    if (found == option.longName || found == option.shortName) return option.longName;
  }
  return found == cli::kCompletionTable ? cli::kCompletionTable : std::string_view();
}

}  // namespace

std::string usage_text() {
  return kUsage + cli::options_help(kProgram) + kAfterOptions;
}

std::string version_text() {
  // Beginning with a std::string makes each + a concatenation; two string literals cannot be
  // added.
  return std::string("romwell-unit ") + ROMWELL_VERSION + "\n";
}

std::string completion_table_text() {
  return cli::completion_table(kProgram);
}

// Checkers may store a value before they refuse it, so `options` can be partly changed whenever
// the outcome is not kRun. `error` is set for kBad alone.
ParseOutcome parse_options(int argc, char** argv, UnitOptions& options, std::string& error) {
  UnitBehaviour& unit = options.behaviour;
  // Each option that takes a value: what it does with it (false: the value is refused), and
  // what it expects.
  struct ValueOption {
    std::string_view name;
    std::function<bool(std::string_view)> apply;
    const char* expected;
  };
  // Built anew for each call, because the checkers hold references to this call's `options` and
  // `unit`.
  const std::vector<ValueOption> value_options = {
      {"link",
       [&](std::string_view v) {
         options.link = std::string(v);
         return !v.empty();
       },
       "a path"},
      {"primary",
       [&](std::string_view v) {
         unit.primary_prompt = std::string(v);
         // An empty prompt is allowed here, unlike an empty loader command or serial.
         return !has_line_end(v);
       },
       "a text without carriage return or line feed"},
      {"secondary",
       [&](std::string_view v) {
         unit.secondary_prompt = std::string(v);
         return !has_line_end(v);
       },
       "a text without carriage return or line feed"},
      {"loader-command",
       [&](std::string_view v) {
         unit.loader_command = std::string(v);
         return !v.empty() && !has_line_end(v);
       },
       "a non-empty text without carriage return or line feed"},
      {"serial",
       [&](std::string_view v) {
         // The first serial goes to the starting unit as well as into the list. After "--serial A
         // --serial B" unit.serial is A and serials is {A, B}, so the first swap takes the second
         // entry.
         if (!unit.serial) unit.serial = std::string(v);
         options.serials.emplace_back(v);
         return !v.empty() && !has_line_end(v);
       },
       "a non-empty text without carriage return or line feed"},
      {"store",
       [&](std::string_view v) {
         options.store_dir = std::string(v);
         return !v.empty();
       },
       "a folder"},
      {"answer-after",
       [&](std::string_view v) { return parse_count(v, 1, kMaxCount, unit.answer_after); },
       "a whole number from 1"},
      {"hold-ms",
       [&](std::string_view v) { return parse_count(v, 0, kMaxHoldMs, options.hold_ms); },
       "milliseconds from 0 to 3600000"},
      {"rate", [&](std::string_view v) { return parse_count(v, 1, kMaxRate, options.rate); },
       "bytes per second from 1 to 1000000000"},
      {"stop-after",
       [&](std::string_view v) {
         std::uint64_t n = 0;
         if (!parse_count(v, 0, kMaxCount, n)) return false;
         // Stored through a local because the target is optional: 0 is a real limit that admits no
         // image byte, while an unset value means no limit.
         options.stop_after = n;
         return true;
       },
       "a byte count from 0"},
  };
  // Returns null for flags and unknown names, so it also serves as the test for whether an option
  // takes a value.
  auto expected = [&](std::string_view name) -> const char* {
    for (const auto& option : value_options) {
      if (option.name == name) return option.expected;
    }
    return nullptr;
  };

  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << from_bytes(argv[i]);
  QCommandLineParser parser;
  parser.addOptions(cli::parser_options(kProgram));
  // parse() reports failure by its result, where process() would print a message and end the
  // program itself.
  if (!parser.parse(arguments)) {
    if (!parser.unknownOptionNames().isEmpty()) {
      // The parser gives the name without dashes or value, hence the search for the argument as
      // typed.
      error = "unknown option " + unknown_argument(arguments, parser.unknownOptionNames()[0]);
      return ParseOutcome::kBad;
    }
    // The parser misses a value only after the last argument.
    const std::string last = to_bytes(arguments.constLast());
    // "--rate" as the last argument yields "rate" and its expected text. A last argument such as
    // "--silent" or "--rate=5" finds no entry and falls through.
    if (last.starts_with("--") && expected(std::string_view(last).substr(2))) {
      error = last + " needs a value: " + expected(std::string_view(last).substr(2));
      return ParseOutcome::kBad;
    }
    // A value given to a flag: "--silent=1" names no option of the unit.
    for (qsizetype i = 1; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
      const std::string arg = to_bytes(arguments[i]);
      if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
        const std::string name = arg.substr(2, arg.find('=') - 2);
        // Value options are passed over, since "--rate=5" is a proper spelling; "--silent=1" gives
        // the name "silent", which has no entry, and is reported whole.
        if (!expected(name)) {
          error = "unknown option " + arg;
          return ParseOutcome::kBad;
        }
      }
    }
    error = to_bytes(parser.errorText());
    return ParseOutcome::kBad;
  }
  // The options in the order given, as the unit always took them: the first of --help and
  // --version ends the parse, and the first value refused is the one named.
  std::vector<std::pair<std::string_view, qsizetype>> used;  // each value option's values taken
  for (const QString& found : parser.optionNames()) {
    const std::string_view name = long_name(to_bytes(found));
    // These returns come before later values are checked: "--help --rate x" shows the help, while
    // "--rate x --help" is refused. An unknown option anywhere has already failed in parse().
    if (name == cli::kCompletionTable) return ParseOutcome::kCompletionTable;
    if (name == "help") return ParseOutcome::kHelp;
    if (name == "version") return ParseOutcome::kVersion;
    if (name == "silent") unit.silent = true;
    if (name == "no-echo") unit.echo = false;
    if (name == "no-loader-mode") unit.loader_mode_allowed = false;
    for (const auto& option : value_options) {
      if (option.name != name) continue;
      auto seen = std::find_if(used.begin(), used.end(),
                               [&](const auto& entry) { return entry.first == name; });
      // insert may move the vector's storage, so the iterator it returns replaces the old one.
      if (seen == used.end()) seen = used.insert(used.end(), {name, 0});
      // optionNames lists an option once per use, while values returns all its values together, so
      // the counter pairs them. In "--serial A --rate 5 --serial B" the first serial takes index 0
      // (A) and the second index 1 (B).
      const std::string value = to_bytes(parser.values(found).at(seen->second++));
      if (!option.apply(value)) {
        error = "--" + std::string(name) + " \"" + value + "\": expected " + option.expected;
        return ParseOutcome::kBad;
      }
    }
  }
  // The unit takes no operands, before "--" or after it ("-" alone is no option of it either).
  if (!parser.positionalArguments().isEmpty()) {
    const std::string first = to_bytes(parser.positionalArguments()[0]);
    error = (first == "-" ? "unknown option " : "unexpected argument ") + first;
    return ParseOutcome::kBad;
  }
  return ParseOutcome::kRun;
}

}  // namespace romwell::unit
