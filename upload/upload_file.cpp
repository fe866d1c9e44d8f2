#include "upload/upload_file.h"

#include "core/text_file.h"

namespace romwell {

namespace {
// Blocks are read 2000 bytes at a time: a larger buffer than stdio's default keeps that to one
// system call per many blocks.
constexpr std::size_t kFileBuffer = 64 * 1024;
}  // namespace

RawFile::RawFile(const std::string& path) {
  OpenedFile opened = open_regular_file(path);
  refusal_ = opened.refusal;
  file_.reset(opened.file.release());
  if (file_) std::setvbuf(file_.get(), nullptr, _IOFBF, kFileBuffer);
}

std::size_t RawFile::read(char* buffer, std::size_t length) {
  if (!file_ || length == 0) return 0;
  return std::fread(buffer, 1, length, file_.get());
}

bool RawFile::failed() const {
  return file_ && std::ferror(file_.get()) != 0;
}

bool file_opens(const std::string& path) {
  return RawFile(path).isOpen();
}

OpenRefusal file_refusal(const std::string& path) {
  return RawFile(path).refusal();
}

}  // namespace romwell
