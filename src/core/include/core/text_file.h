// Opening the files the loader reads (scripts, settings files, upload files), and recognising
// how a text file was saved.
//
// Only regular files are opened. A FIFO, a device or a socket would block the open or the
// reads for as long as nobody writes to it (or never end, like /dev/zero), so it is refused
// before a byte is read; on POSIX systems the open itself cannot block.
//
// Text files may start with a byte-order mark: the UTF-8 one is skipped by the readers, the
// UTF-16 and UTF-32 ones mark a file the loader cannot read as text, refused by name.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace romwell {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Why a file was not opened.
enum class OpenRefusal {
  None,        // opened
  Missing,     // nothing exists at the path (or the path is empty)
  Folder,      // the path names a folder
  NotRegular,  // a FIFO, device or socket
  Unreadable,  // it exists but does not open for reading (permissions, ...)
};

struct OpenedFile {
  FilePtr file;  // null unless refusal is None
  OpenRefusal refusal = OpenRefusal::None;
};

// Opens `path` for reading as raw bytes when it is a regular file.
OpenedFile open_regular_file(const std::string& path);

// True when anything is at `path`: a file of any kind, or a symbolic link even to nothing.
bool path_exists(const std::string& path);

// A short phrase for a refusal, to follow the file's name: "does not exist", "is a folder",
// "is not a regular file (a FIFO, device or socket)", "cannot be read". Empty for None.
std::string refusal_phrase(OpenRefusal refusal);

// What the first bytes of a text file say about its encoding.
struct TextStart {
  std::size_t markLength = 0;   // bytes of a UTF-8 byte-order mark to skip (0 or 3)
  std::string refusedEncoding;  // "UTF-16 (little-endian)" etc. when the file cannot be read
};

// Looks at up to the first four bytes of a file.
TextStart classify_text_start(std::string_view firstBytes);

// Reads the start of an open text file and leaves it positioned after a UTF-8 byte-order mark
// (or at its start). The encoding's name when the file is UTF-16 or UTF-32; empty otherwise.
std::string skip_byte_order_mark(std::FILE* file);

// "Error! File PATH is saved as ENCODING text. Save it as ANSI or UTF-8."
std::string encoding_refusal_message(const std::string& path, const std::string& encoding);

// A file's name as the file system calls take it. On Windows the name is UTF-8 (a name that is
// not valid UTF-8, as in a script saved in the ANSI code page, is read in that code page), and
// an absolute name of 248 characters or more gets the \\?\ form Windows needs for long paths;
// elsewhere the name's bytes as they are.
std::filesystem::path file_path(const std::string& name);

// True when both paths reach the same file however they are spelled (symlinks, "..", hard
// links), devices included: the same device node, or two nodes of one device. False when
// either does not exist.
bool same_file(const std::string& a, const std::string& b);

}  // namespace romwell
