/*
 * Pulls command lines out of a script file in two layers. ScriptChars turns buffered reads into
 * single characters, and ScriptLineSource assembles them into ScriptLine values. Both keep their
 * place between calls, so one object makes a single forward pass, and once it has returned nothing
 * it keeps doing so.
 */
#include "script/script_lines.h"

namespace romwell {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFileMark = 26;
constexpr std::size_t kChunkSize = 64 * 1024;

}  // namespace

ScriptChars::ScriptChars(std::FILE* file) : file_(file), buffer_(kChunkSize) {}

std::optional<char> ScriptChars::next() {
  for (;;) {
    if (ended_) return std::nullopt;
    if (pos_ == end_) {
      pos_ = 0;
      end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
      if (end_ == 0) {
        ended_ = true;
        // Bytes read before an error are handed out first; ferror then tells a failed read from a
        // plain end.
        failed_ = std::ferror(file_) != 0;
        return std::nullopt;
      }
    }
    const char c = buffer_[pos_++];
    if (c == kCarriageReturn) {
      ++carriageReturns_;
      continue;
    }
    if (c == kEndOfFileMark) {
      ended_ = true;
      return std::nullopt;
    }
    return c;
  }
}

ScriptLineSource::ScriptLineSource(std::FILE* file) : chars_(file) {}

std::optional<char> ScriptLineSource::nextChar() {
  const auto c = chars_.next();
  // Also records a NUL in a skipped line, which next() shows only as the end.
  if (c && *c == '\0' && firstNulLine_ == 0) firstNulLine_ = lineNumber_;
  return c;
}

std::optional<ScriptLine> ScriptLineSource::next() {
  bool atLineStart = true;
  std::optional<ScriptLine> line;
  if (stoppedAtNul_) return std::nullopt;
  for (;;) {
    const auto c = nextChar();
    // A NUL byte makes the file no text file: what follows is not worth reading (a sparse
    // file of gigabytes would hold its reader for minutes). The line it stands in still
    // comes, marked.
    if (c && *c == '\0') {
      stoppedAtNul_ = true;
      if (line) {
        line->text.push_back('\0');
        ++line->length;
        line->holdsNul = true;
      }
      return line;
    }
    if (!c || *c == kLineFeed) {
      if (c) ++lineNumber_;
      if (line || !c) return line;
      atLineStart = true;
      continue;
    }
    // Other characters leave atLineStart set, so the first '_' or ';' decides: "ab_go" yields
    // "_go", "ab;_go" nothing.
    if (atLineStart && (*c == '_' || *c == ';')) {
      atLineStart = false;
      if (*c == '_') {
        line = ScriptLine{};
        line->number = lineNumber_;
      }
    }
    if (line) {
      // Text stops growing at kKeptLength while length counts on, which reveals a cut line.
      if (line->text.size() < ScriptLine::kKeptLength) line->text.push_back(*c);
      ++line->length;
      if (*c == '\0') line->holdsNul = true;
    }
  }
}

}  // namespace romwell
