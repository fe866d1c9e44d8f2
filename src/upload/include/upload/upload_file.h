// Opening an upload file (a regular file only) and asking about it: whether it opens, why not,
// when it was last written. Its bytes are read by UploadImage (upload/upload_image.h), once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/text_file.h"

namespace romwell {

class RawFile {
 public:
  // Opens `path` for reading when it is a regular file; isOpen() tells whether that worked,
  // refusal() why not.
  explicit RawFile(const std::string& path);

  bool isOpen() const { return file_ != nullptr; }
  OpenRefusal refusal() const { return refusal_; }
  void close() { file_.reset(); }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  OpenRefusal refusal_ = OpenRefusal::None;
};

// True when `path` opens for reading as raw bytes (it is closed again at once).
bool file_opens(const std::string& path);

// Why `path` does not open (None when it does).
OpenRefusal file_refusal(const std::string& path);

// When `path` was last written, to the second; nothing when that cannot be read. Any time a
// file system can hold is represented (on Windows up to the year 30827).
std::optional<std::chrono::sys_seconds> last_written(const std::string& path);

}  // namespace romwell
