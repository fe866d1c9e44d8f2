// The command line of romwell-unit: its options as one table (read by QCommandLineParser, the
// usage text and the bash completion) and their checks. Every argument is taken byte for
// byte: a link, a folder, a prompt or a serial is exactly what was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "unit/romwell_unit_session.h"

namespace romwell::unit {

inline constexpr char kDefaultLink[] = "/tmp/romwell-unit";
// Data bytes between two held reads: the tool's block length.
inline constexpr std::uint64_t kHoldEvery = 2000;

struct UnitOptions {
  std::string link = kDefaultLink;
  UnitBehaviour behaviour;
  std::optional<std::string> store_dir;
  std::uint64_t hold_ms = 0;                // 0: never holds
  std::uint64_t rate = 0;                   // bytes per second; 0: as fast as the pty goes
  std::optional<std::uint64_t> stop_after;  // data bytes, over the whole run
  // Every --serial in order: the first unit's, then the one swapped in at each SIGUSR1 (the
  // last stays once the list is used up).
  std::vector<std::string> serials;
};

// kCompletionTable: the hidden --completion-table, which the build reads.
enum class ParseOutcome { kRun, kHelp, kVersion, kCompletionTable, kBad };

// Reads argv into `options`. On kBad, `error` says what is wrong in one line.
ParseOutcome parse_options(int argc, char** argv, UnitOptions& options, std::string& error);

// The usage text, with the output line formats; ends with a line feed.
std::string usage_text();

// "romwell-unit VERSION" and a line feed.
std::string version_text();

// The option table's lines for the bash completion (cli/option_table.h).
std::string completion_table_text();

}  // namespace romwell::unit
