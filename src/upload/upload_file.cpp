#include "upload/upload_file.h"

#include "core/text_file.h"

namespace romwell {

RawFile::RawFile(const std::string& path) {
  OpenedFile opened = open_regular_file(path);
  refusal_ = opened.refusal;
  file_.reset(opened.file.release());
}

bool file_opens(const std::string& path) {
  return RawFile(path).isOpen();
}

OpenRefusal file_refusal(const std::string& path) {
  return RawFile(path).refusal();
}

}  // namespace romwell
