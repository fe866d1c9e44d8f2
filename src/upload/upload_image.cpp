#include "upload/upload_image.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "upload/byte_sum.h"

namespace romwell {

namespace {

// The sum pass reads the file in chunks of this size (the stop is asked between them), small
// enough to stay in the processor's cache between the read and the sum, and to come from the
// allocator's own pool rather than a mapping of its own for each file.
constexpr std::size_t kSumChunk = std::size_t{64} << 10;

}  // namespace

UploadImage::Taken UploadImage::take(const std::string& path, std::uint64_t limit,
                                     const std::function<bool()>& stop) {
  Taken taken;
  OpenedFile opened = open_regular_file(path);
  if (!opened.file) {
    taken.failure = Failure::Refused;
    taken.refusal = opened.refusal;
    return taken;
  }
  std::shared_ptr<UploadImage> image(new UploadImage());
  image->path_ = path;
  image->file_ = std::move(opened.file);
  const std::int64_t size = image->currentSize();
  if (size < 0) {
    taken.failure = Failure::ReadFailed;
    return taken;
  }
  if (static_cast<std::uint64_t>(size) > limit) {
    taken.failure = Failure::TooLarge;
    return taken;
  }
  image->size_ = static_cast<std::uint64_t>(size);

  if (image->size_ > 0) {
    image->mapFile();
    if (image->map_ == nullptr) {
      if (image->size_ > kLargestReadIntoMemory) {
        taken.failure = Failure::CannotMap;
        return taken;
      }
      // Not zeroed: the pass below reads over every byte of it.
      image->bytes_ =
          std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(image->size_));
    }
  }

  // One pass: the sum of the bytes, and for a file that cannot be mapped, the bytes themselves.
  // A mapped file is summed through read calls on the same open file, not through the mapping:
  // the same pages of the system's cache, at the speed of a copy, where touching each page of
  // the mapping would cost a fault per few pages. Either way the disk delivers them once.
  // The chunk is not zeroed either (each is read over before it is summed), nor larger than the
  // file.
  const auto chunk = std::make_unique_for_overwrite<unsigned char[]>(
      image->map_ != nullptr
          ? static_cast<std::size_t>(std::min<std::uint64_t>(kSumChunk, image->size_))
          : 0);
  std::uint64_t sum = 0;  // wraps modulo 2^64, which keeps the sum modulo 2^16 right
  for (std::uint64_t at = 0; at < image->size_;) {
    // A stop request is answered between chunks, not at the end of a file of a gigabyte.
    if (stop && stop()) {
      taken.failure = Failure::Stopped;
      return taken;
    }
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kSumChunk, image->size_ - at));
    unsigned char* into = image->map_ != nullptr ? chunk.get() : image->bytes_.get() + at;
    if (std::fread(into, 1, length, image->file_.get()) != length) {
      taken.failure = Failure::ReadFailed;
      return taken;
    }
    sum += byte_sum(into, length);
    at += length;
  }
  // A file that changed size while it was summed has no one sum.
  if (image->map_ != nullptr && image->currentSize() != static_cast<std::int64_t>(image->size_)) {
    taken.failure = Failure::ReadFailed;
    return taken;
  }
  image->sum_ = static_cast<std::uint32_t>(sum % 65536);
  taken.image = std::move(image);
  return taken;
}

UploadImage::Copy UploadImage::copy(std::uint64_t offset, char* out, std::size_t length) const {
  if (length == 0) return Copy::Whole;
  if (offset > size_ || length > size_ - offset) return Copy::Shorter;
  if (map_ == nullptr) {
    std::memcpy(out, bytes_.get() + offset, length);
    return Copy::Whole;
  }
  return copyMapped(offset, out, length);
}

}  // namespace romwell
