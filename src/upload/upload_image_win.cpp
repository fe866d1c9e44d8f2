// UploadImage on Windows: a file mapping, which also keeps the file from being shortened.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include <cstring>

#include "upload/upload_image.h"

namespace romwell {

void UploadImage::mapFile() {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_.get())));
  // A mapped file cannot be shortened on Windows: what is mapped stays there.
  HANDLE mapping = ::CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return;
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    ::CloseHandle(mapping);
    return;
  }
  mapping_ = mapping;
  map_ = static_cast<const unsigned char*>(view);
}

UploadImage::~UploadImage() {
  if (map_ == nullptr) return;
  ::UnmapViewOfFile(map_);
  ::CloseHandle(static_cast<HANDLE>(mapping_));
}

std::int64_t UploadImage::currentSize() const {
  LARGE_INTEGER size{};
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_.get())));
  if (!::GetFileSizeEx(handle, &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
}

// The mapping keeps the file whole: a copy cannot come out short.
UploadImage::Copy UploadImage::copyMapped(std::uint64_t offset, char* out,
                                          std::size_t length) const {
  std::memcpy(out, map_ + offset, length);
  return Copy::Whole;
}

// Nothing is let go of on Windows: the pages are the system's to drop.
void UploadImage::release(std::uint64_t) const {}

}  // namespace romwell
