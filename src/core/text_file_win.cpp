#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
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

// `name` in UTF-16: from UTF-8 when it is valid UTF-8, else from the ANSI code page.
std::wstring wide_name(const std::string& name) {
  if (name.empty()) return {};
  const int length = static_cast<int>(name.size());
  for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
    const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int size = ::MultiByteToWideChar(codePage, flags, name.data(), length, nullptr, 0);
    if (size <= 0) continue;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(codePage, flags, name.data(), length, wide.data(), size);
    return wide;
  }
  return {};
}

// Below this length a path needs no \\?\ form (a folder's name must leave room for an 8.3 name).
constexpr std::size_t kShortPathLength = 248;

}  // namespace

std::filesystem::path file_path(const std::string& name) {
  const std::wstring wide = wide_name(name);
  if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return std::filesystem::path(wide);
  // The \\?\ form takes the name as it is: an absolute name with backslashes only, its "." and
  // ".." resolved first. A name whose whole path is short stays as given.
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0 || size < kShortPathLength) return std::filesystem::path(wide);
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) return std::filesystem::path(wide);
  full.resize(written);
  if (full.starts_with(L"\\\\")) return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
  return std::filesystem::path(L"\\\\?\\" + full);
}

OpenedFile open_regular_file(const std::string& path) {
  OpenedFile opened;
  if (path.empty()) {
    opened.refusal = OpenRefusal::Missing;
    return opened;
  }
  std::error_code ec;
  const std::filesystem::path name = file_path(path);
  const OpenRefusal kind = refusal_of_status(std::filesystem::status(name, ec));
  if (kind != OpenRefusal::None) {
    opened.refusal = kind;
    return opened;
  }
  opened.file.reset(::_wfopen(name.c_str(), L"rb"));
  if (!opened.file) opened.refusal = OpenRefusal::Unreadable;
  return opened;
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(file_path(a), file_path(b), ec) && !ec;
}

}  // namespace romwell
