/*
 * Helps open text files: tests whether a path exists, words the reasons a file was refused, and
 * recognises the byte order mark at a file's start. Skipping the mark reads the first bytes, has
 * them classified, and leaves the file positioned at the text or hands back the name of an
 * encoding that is not accepted.
 */
#include "core/text_file.h"

#include <filesystem>
#include <system_error>

namespace romwell {

bool path_exists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // Looks at the link itself, so a dangling symbolic link counts as existing. A failed lookup
  // reads as false.
  return std::filesystem::exists(std::filesystem::symlink_status(file_path(path), ec));
}

std::string refusal_phrase(OpenRefusal refusal) {
  switch (refusal) {
    case OpenRefusal::None:
      return {};
    case OpenRefusal::Missing:
      return "does not exist";
    case OpenRefusal::Folder:
      return "is a folder";
    case OpenRefusal::NotRegular:
      return "is not a regular file (a FIFO, device or socket)";
    case OpenRefusal::Unreadable:
      return "cannot be read";
  }
  return {};
}

TextStart classify_text_start(std::string_view b) {
  // substr stops at the end of the data, so a file shorter than a mark simply does not match it.
  auto starts = [b](std::string_view mark) { return b.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  TextStart start;
  // UTF-32 first: its little-endian mark begins with the UTF-16 one.
  if (starts("\xFF\xFE\x00\x00"sv)) {
    start.refusedEncoding = "UTF-32 (little-endian)";
  } else if (starts("\x00\x00\xFE\xFF"sv)) {
    start.refusedEncoding = "UTF-32 (big-endian)";
  } else if (starts("\xFF\xFE"sv)) {
    start.refusedEncoding = "UTF-16 (little-endian)";
  } else if (starts("\xFE\xFF"sv)) {
    start.refusedEncoding = "UTF-16 (big-endian)";
  } else if (starts("\xEF\xBB\xBF"sv)) {
    start.markLength = 3;
  }
  return start;
}

std::string skip_byte_order_mark(std::FILE* file) {
  char first[4];
  const std::size_t got = std::fread(first, 1, sizeof first, file);
  const TextStart start = classify_text_start(std::string_view(first, got));
  // Goes back to just after the mark, or to the start when there is none. An empty file needs no
  // move.
  if (got > 0) std::fseek(file, static_cast<long>(start.markLength), SEEK_SET);
  return start.refusedEncoding;
}

std::string encoding_refusal_message(const std::string& path, const std::string& encoding) {
  return "Error! File " + path + " is saved as " + encoding + " text. Save it as ANSI or UTF-8.";
}

}  // namespace romwell
