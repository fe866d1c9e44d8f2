#include <cctype>
#include <filesystem>
#include <system_error>

#include "script/script_reader.h"

namespace romwell {

std::string current_directory() {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return {};
  // The drive form: capital drive letter, colon, backslash, then the folders.
  // UTF-8, as every name inside the program (core/text_file.h: file_path).
  const std::u8string utf8 = dir.u8string();
  std::string text(utf8.begin(), utf8.end());
  if (text.size() >= 2 && text[1] == ':') {
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (text.size() == 2) text += '\\';
  }
  return text;
}

}  // namespace romwell
