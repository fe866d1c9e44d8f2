// UploadImage: the bytes of one upload file, read from disk once per run.
//
// _LA takes the file's size and 16-bit sum in one pass over its bytes, and the transfer sends
// exactly those bytes from the same image: a file replaced afterwards (a build that writes a
// new image and renames it over the old one) cannot make the unit receive bytes other than
// those summed.
//
// The file is held open and mapped read-only where the system allows it, so a file of a
// gigabyte costs no memory of its own: the sum reads it through the open file (the same pages
// of the system's cache, which the disk delivers once), the transfer copies its blocks out of
// the mapping and lets the pages it has passed go.
// A file that cannot be mapped is read into memory when it is small, refused otherwise. A
// mapped file that another program shrinks (or whose disk fails) under the mapping never
// crashes the program (on POSIX the access would raise SIGBUS): the copy stops short and the
// transfer reports a file shorter than announced, or a read error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/text_file.h"

namespace romwell {

class UploadImage {
 public:
  // A file that cannot be mapped is read into memory only up to this size.
  static constexpr std::uint64_t kLargestReadIntoMemory = std::uint64_t{16} << 20;

  enum class Failure {
    None,
    Refused,           // not opened: refusal says why
    TooLarge,          // larger than the limit asked for
    CannotMap,         // larger than kLargestReadIntoMemory and the system will not map it
    ReadFailed,        // a read error, or the file changed size while it was summed
    Stopped,           // the stop asked between chunks said so
  };

  struct Taken {
    std::shared_ptr<const UploadImage> image;  // null on failure
    Failure failure = Failure::None;
    OpenRefusal refusal = OpenRefusal::None;
  };

  // Opens `path` (a regular file only), and takes its size and 16-bit sum in one pass. Fails
  // with TooLarge for a file of more than `limit` bytes (before reading it), with Stopped when
  // `stop` (asked between chunks; may be empty) says so.
  static Taken take(const std::string& path, std::uint64_t limit,
                    const std::function<bool()>& stop = {});

  ~UploadImage();
  UploadImage(const UploadImage&) = delete;
  UploadImage& operator=(const UploadImage&) = delete;

  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  std::uint32_t sum() const { return sum_; }  // modulo 65536
  bool mapped() const { return map_ != nullptr; }

  // How a copy ended.
  enum class Copy { Whole, Shorter, ReadFailed };
  // Copies bytes [offset, offset + length) into `out`. Shorter when the file no longer holds
  // them all (it shrank since it was summed), ReadFailed when the system could not read them;
  // `out` then holds nothing to send.
  Copy copy(std::uint64_t offset, char* out, std::size_t length) const;

  // Lets go of the pages before `offset` (they stay in the system's cache): what the program
  // holds stays bounded whatever the file's size. Nothing for an image read into memory.
  void release(std::uint64_t offset) const;

 private:
  UploadImage() = default;
  // What each system does its own way (upload_image_posix.cpp, upload_image_win.cpp).
  // Maps the open file of size_ bytes; map_ stays null when the system will not.
  void mapFile();
  // The file's size as it stands now; nothing when it cannot be asked.
  std::int64_t currentSize() const;
  // copy() out of the mapping, the range checked already.
  Copy copyMapped(std::uint64_t offset, char* out, std::size_t length) const;

  std::string path_;
  std::uint64_t size_ = 0;
  std::uint32_t sum_ = 0;
  const unsigned char* map_ = nullptr;  // the mapping, or null
  mutable std::uint64_t released_ = 0;  // the pages before this have been let go
  std::unique_ptr<unsigned char[]> bytes_;  // the file read into memory when not mapped
  FilePtr file_;                        // held open: the mapping and its size checks use it
#ifdef _WIN32
  void* mapping_ = nullptr;  // the file mapping object's handle
#endif
};

}  // namespace romwell
