// The command lines of a script file, found by the same line rules the script reader runs
// them by, for tools that look at a script without running it (the preflight check).
//
// Carriage returns are dropped wherever they stand, a Ctrl-Z (26) ends the file, a line feed
// ends a line and a last line without one counts. Of '_' and ';', the first one on a line
// decides: '_' makes the line a command line (from that '_' to the end of the line), ';' a
// comment; a line with neither is skipped. Lines are numbered in line feeds from 1. The caller
// opens the file as the reader does (core/text_file.h: a byte-order mark already skipped).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace romwell {

struct ScriptLine {
  long long number = 0;  // the file line it stands on, from 1
  // The command line from its '_', at most kKeptLength characters of it.
  std::string text;
  std::size_t length = 0;  // the whole command line's length, also past kKeptLength
  bool holdsNul = false;   // a NUL byte stands in the command line
  static constexpr std::size_t kKeptLength = 4096;
};

// The characters of a script file as a text reader sees them: carriage returns dropped, a
// Ctrl-Z the end. Read in large chunks, so a file of any size costs a fixed amount of memory.
class ScriptChars {
 public:
  // Reads from `file`, which stays the caller's.
  explicit ScriptChars(std::FILE* file);

  // The next character, or nothing at the end of the file (or of a failed read).
  std::optional<char> next();
  // True when the end came from a read error rather than the end of the file.
  bool failed() const { return failed_; }
  // The carriage returns dropped so far.
  std::size_t carriageReturns() const { return carriageReturns_; }

 private:
  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::size_t carriageReturns_ = 0;
};

class ScriptLineSource {
 public:
  // Reads from `file`, which stays the caller's.
  explicit ScriptLineSource(std::FILE* file);

  // The next command line, or nothing at the end of the file (or of a failed read, or at the
  // first NUL byte: firstNulLine() then tells where).
  std::optional<ScriptLine> next();
  // True when the end came from a read error rather than the end of the file.
  bool failed() const { return chars_.failed(); }
  // The first line holding a NUL byte anywhere (0 when none so far).
  long long firstNulLine() const { return firstNulLine_; }
  // Line feeds and dropped carriage returns read so far.
  long long lineFeeds() const { return lineNumber_ - 1; }
  std::size_t carriageReturns() const { return chars_.carriageReturns(); }

 private:
  std::optional<char> nextChar();

  ScriptChars chars_;
  long long lineNumber_ = 1;
  long long firstNulLine_ = 0;
  bool stoppedAtNul_ = false;
};

}  // namespace romwell
