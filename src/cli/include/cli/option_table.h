// A program's options as one table. The parser's options, the options part of the program's
// --help and its bash completion are all made from it, so none of them can name an option the
// others lack: the completion is made at build time from what each program prints for the
// hidden option --completion-table (packaging/completion/make-completion.sh).
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <span>
#include <string>
#include <string_view>

namespace romwell::cli {

// What the bash completion offers for an option's value, or for the program's operand.
enum class Offer {
  Nothing,        // a value it cannot guess: a number, a text, a pattern
  Files,          // any file (and folders, to go on into them)
  SettingsFiles,  // *.ini files and folders
  Folders,        // folders only
  Scripts,        // *.sld files and folders, any file when none matches
  Rates,          // the usual line rates, in number order
  Ports,          // the serial devices here, COM1 to COM16, rfc2217://
};

// The system a help text is written for: Windows names its ports, folders and variables its
// own way (COM5, %APPDATA%, set NAME=VALUE), and has no /dev.
enum class Platform { Posix, Windows };
#ifdef _WIN32
inline constexpr Platform kThisPlatform = Platform::Windows;
#else
inline constexpr Platform kThisPlatform = Platform::Posix;
#endif

struct Option {
  std::string_view shortName;  // "q", or empty
  std::string_view longName;   // "quiet"
  std::string_view value;      // the value's name in the help ("FILE"); empty: a flag
  std::string_view help;       // its lines in the help, a line feed between two
  Offer offer = Offer::Nothing;   // what the completion offers for the value
  std::string_view heading = {};  // a heading of the help, put before this option
  std::string_view windowsHelp = {};  // its help on Windows, where it differs; else `help`
};

// The help text of `option` for `platform`.
std::string_view help_for(const Option& option, Platform platform = kThisPlatform);

struct Program {
  std::string_view name;
  std::span<const Option> options;
  Offer operand = Offer::Nothing;  // what its one operand is; Nothing when it takes none
  int helpColumn = 18;             // where an option's help text starts on its line
};

// The hidden option each program answers with completion_table() and status 0.
inline constexpr std::string_view kCompletionTable = "completion-table";
// True when `argument` is that option ("--completion-table").
bool asks_completion_table(std::string_view argument);

// The parser's options: one per entry (its names, its value's name), and the hidden
// --completion-table.
QList<QCommandLineOption> parser_options(const Program& program);

// The options part of the help: an entry's names and value's name from the column's start
// ("  -q, --quiet", "  --port PORT"), its help text from the program's column (on the next
// line when the names do not leave two blanks before it), each heading after a blank line.
std::string options_help(const Program& program, Platform platform = kThisPlatform);

// The table for the build, one line per entry and one for the operand:
//   option|-q --quiet||nothing        option|--port|PORT|ports        operand|scripts
std::string completion_table(const Program& program);

// True when `argument` is one of the option's names as typed: "--quiet" or "-q".
bool is_named(const Option& option, std::string_view argument);
// The entry of `longName`; every caller names an entry of its own table.
const Option& entry(const Program& program, std::string_view longName);

// The name of what an Offer offers, as completion_table() writes it.
std::string_view offer_name(Offer offer);

}  // namespace romwell::cli
