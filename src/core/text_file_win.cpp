#include <filesystem>
#include <system_error>

#include "core/text_file.h"

namespace romwell {

namespace {

OpenRefusal refusal_of_status(const std::filesystem::file_status& status) {
  using std::filesystem::file_type;
  switch (status.type()) {
    case file_type::regular:
      return OpenRefusal::None;
    case file_type::directory:
      return OpenRefusal::Folder;
    case file_type::not_found:
    case file_type::none:
      return OpenRefusal::Missing;
    default:
      return OpenRefusal::NotRegular;
  }
}

}  // namespace

OpenedFile open_regular_file(const std::string& path) {
  OpenedFile opened;
  if (path.empty()) {
    opened.refusal = OpenRefusal::Missing;
    return opened;
  }
  std::error_code ec;
  const OpenRefusal kind = refusal_of_status(std::filesystem::status(path, ec));
  if (kind != OpenRefusal::None) {
    opened.refusal = kind;
    return opened;
  }
  opened.file.reset(std::fopen(path.c_str(), "rb"));
  if (!opened.file) opened.refusal = OpenRefusal::Unreadable;
  return opened;
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace romwell
