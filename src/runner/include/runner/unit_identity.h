// A unit's identity (its serial number, say): the answer to a command sent at the unit's
// prompt, read until the prompt comes back, and the first capture group of a pattern in it.
//
// IdentityReader is fed byte by byte, so that a blocking run (ask_identity, through the
// desk's wait as every prompt wait) and an event-driven probe (bytes as they arrive, a
// deadline timer of its own) read an answer alike:
//
//   IdentityReader reader(pattern, "#");   // pattern checked with identity_pattern_error
//   port.putString(command);               // the command, escapes replaced
//   ... for each byte: if (reader.feed(byte)) done
//   reader.identity()                      // "4711", or nothing
#pragma once

#include <QRegularExpression>
#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/loader.h"
#include "link/prompt_exchange.h"

namespace romwell::run {

// At most this much of an answer is kept (its beginning): a unit that floods its port while
// the identity is read cannot grow the loader. The prompt is looked for in all of it.
inline constexpr std::size_t kMaxIdentityAnswer = 4096;

// Why `pattern` cannot serve as --id-pattern: it does not compile (Qt's reason and the
// offset), or it has no capture group to take the identity from. Empty when it can.
std::string identity_pattern_error(const QString& pattern);

class IdentityReader {
 public:
  // `pattern`: a valid pattern with at least one capture group; `prompt`: the prompt that ends
  // the unit's answer.
  IdentityReader(QRegularExpression pattern, std::string_view prompt);

  // Takes one byte the unit sent after the command; true when it completes the answer (the
  // prompt came). Bytes after that are ignored.
  bool feed(char byte);
  bool complete() const { return complete_; }

  // The first capture group of the pattern's first match in what came before the prompt.
  // Nothing until the answer is complete, and nothing when the pattern does not match, its
  // first group took no part in the match or is empty, or the pattern has no group.
  std::optional<std::string> identity() const;

  // What came before the prompt (so far, while incomplete), as received, at most
  // kMaxIdentityAnswer bytes: for a message that shows what the unit said.
  const std::string& answer() const { return answer_; }

 private:
  QRegularExpression pattern_;
  PromptMatcher prompt_;
  std::size_t promptSize_;
  std::string answer_;
  std::size_t received_ = 0;
  bool complete_ = false;
};

// How asking for the identity ended.
enum class IdentityAsked { Answered, NoPrompt, Stopped };

// Sends `command` (escapes replaced already) at the unit's prompt and reads its answer into
// `reader`, waiting at most PromptTimeoutTicks ticks for the prompt that ends it, the port's
// listeners held as in every prompt wait; then discards what is left over in both directions.
// Answered: the prompt came (the reader holds the answer); NoPrompt: it did not in time, or
// the command did not fit the port's output buffer (the loader's message said so); Stopped:
// the program is ending. PortError when the port's device goes away.
IdentityAsked ask_identity(Loader& loader, std::string_view command, IdentityReader& reader);

// `text` with every byte outside printable ASCII as \xNN, at most `limit` bytes of it (then
// "..."): what a unit said, safe to show on a terminal.
std::string printable_excerpt(std::string_view text, std::size_t limit);

}  // namespace romwell::run
