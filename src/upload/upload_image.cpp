#include "upload/upload_image.h"

#include <algorithm>
#include <cstring>

#include "upload/byte_sum.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#endif

namespace romwell {

namespace {

// The sum pass reads the file in chunks of this size (the stop is asked between them), small
// enough to stay in the processor's cache between the read and the sum.
constexpr std::size_t kSumChunk = std::size_t{256} << 10;
// The transfer lets go of the pages it has passed in steps of this size.
constexpr std::uint64_t kReleaseStep = std::uint64_t{1} << 20;

#ifndef _WIN32

// --- Access to a mapping that the file may no longer back --------------------------------------
//
// A page of a mapping past the end of a file that was shrunk raises SIGBUS when touched (so does
// a page the disk fails to deliver). The accesses below run under a guard: the handler jumps
// back to the guard, which reports the access as failed. Only the code between sigsetjmp and the
// end of the access runs under it, and that code holds no object with a destructor.

// Volatile, with signal fences around the access: the compiler must neither drop the store
// before a copy it sees no reader for nor move the copy outside the guard.
thread_local sigjmp_buf* volatile t_guard = nullptr;
struct sigaction g_previous {};

void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* guard = t_guard) {
    t_guard = nullptr;
    siglongjmp(*guard, 1);
  }
  // Not one of ours: whatever handled it before does now (by default the program ends).
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler == SIG_IGN) return;
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != nullptr) {
    g_previous.sa_handler(signal);
    return;
  }
  ::sigaction(SIGBUS, &g_previous, nullptr);  // the access faults again and ends the program
}

void install_bus_error_guard() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous);
  });
}

// What one guarded access does (a copy out of the mapping): plain data, a plain function.
struct Access {
  const unsigned char* from;
  std::size_t length;
  unsigned char* to;
};

void run_access(const Access& a) {
  std::memcpy(a.to, a.from, a.length);
}

// Runs the access; false when the mapping did not deliver the bytes.
bool guarded(const Access& access) {
  sigjmp_buf jump;
  // The mask is not saved (that would cost a system call per block): the handler runs with
  // SA_NODEFER, so the jump leaves no signal blocked.
  if (sigsetjmp(jump, 0) != 0) return false;
  t_guard = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  run_access(access);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_guard = nullptr;
  return true;
}

#endif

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
#ifndef _WIN32
    void* map = ::mmap(nullptr, image->size_, PROT_READ, MAP_SHARED, ::fileno(image->file_.get()), 0);
    if (map != MAP_FAILED) {
      image->map_ = static_cast<const unsigned char*>(map);
      ::posix_madvise(map, image->size_, POSIX_MADV_SEQUENTIAL);
      install_bus_error_guard();
    }
#else
    const auto handle =
        reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(image->file_.get())));
    // A mapped file cannot be shortened on Windows: what is mapped stays there.
    HANDLE mapping = ::CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping != nullptr) {
      void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      if (view != nullptr) {
        image->mapping_ = mapping;
        image->map_ = static_cast<const unsigned char*>(view);
      } else {
        ::CloseHandle(mapping);
      }
    }
#endif
    if (image->map_ == nullptr) {
      if (image->size_ > kLargestReadIntoMemory) {
        taken.failure = Failure::CannotMap;
        return taken;
      }
      image->bytes_.resize(static_cast<std::size_t>(image->size_));
    }
  }

  // One pass: the sum of the bytes, and for a file that cannot be mapped, the bytes themselves.
  // A mapped file is summed through read calls on the same open file, not through the mapping:
  // the same pages of the system's cache, at the speed of a copy, where touching each page of
  // the mapping would cost a fault per few pages. Either way the disk delivers them once.
  std::vector<unsigned char> chunk(image->map_ != nullptr ? kSumChunk : 0);
  std::uint64_t sum = 0;  // wraps modulo 2^64, which keeps the sum modulo 2^16 right
  for (std::uint64_t at = 0; at < image->size_;) {
    // A stop request is answered between chunks, not at the end of a file of a gigabyte.
    if (stop && stop()) {
      taken.failure = Failure::Stopped;
      return taken;
    }
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kSumChunk, image->size_ - at));
    unsigned char* into = image->map_ != nullptr ? chunk.data() : image->bytes_.data() + at;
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

UploadImage::~UploadImage() {
  if (map_ == nullptr) return;
#ifndef _WIN32
  ::munmap(const_cast<unsigned char*>(map_), size_);
#else
  ::UnmapViewOfFile(map_);
  ::CloseHandle(static_cast<HANDLE>(mapping_));
#endif
}

std::int64_t UploadImage::currentSize() const {
#ifndef _WIN32
  struct stat info {};
  if (::fstat(::fileno(file_.get()), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
#else
  LARGE_INTEGER size{};
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_.get())));
  if (!::GetFileSizeEx(handle, &size)) return -1;
  return static_cast<std::int64_t>(size.QuadPart);
#endif
}

UploadImage::Copy UploadImage::copy(std::uint64_t offset, char* out, std::size_t length) const {
  if (length == 0) return Copy::Whole;
  if (offset > size_ || length > size_ - offset) return Copy::Shorter;
  if (map_ == nullptr) {
    std::memcpy(out, bytes_.data() + offset, length);
    return Copy::Whole;
  }
  const std::uint64_t end = offset + length;
#ifndef _WIN32
  // A page partly past a shrunk file's end reads as zeros rather than faulting: the size is
  // asked once the copy is made, so bytes that were not the file's are never sent.
  const bool copied =
      guarded(Access{map_ + offset, length, reinterpret_cast<unsigned char*>(out)});
  if (currentSize() < static_cast<std::int64_t>(end)) return Copy::Shorter;
  return copied ? Copy::Whole : Copy::ReadFailed;
#else
  std::memcpy(out, map_ + offset, length);
  (void)end;
  return Copy::Whole;
#endif
}

void UploadImage::release(std::uint64_t offset) const {
#if defined(__linux__) && defined(MADV_DONTNEED)
  if (map_ == nullptr) return;
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t whole = std::min(offset, size_) / page * page;
  // A pass over the image (the sum, then the transfer) goes from its start to its end: an
  // offset behind what was let go starts the next pass.
  if (whole < released_) released_ = 0;
  // In steps of a chunk: a block at a time would cost a system call per block.
  if (whole < released_ + kReleaseStep && whole < size_ / page * page) return;
  if (whole <= released_) return;
  // The pages leave this program's memory and stay in the system's cache. (The POSIX call is
  // no more than a hint here, which glibc ignores for this one.)
  ::madvise(const_cast<unsigned char*>(map_ + released_), whole - released_, MADV_DONTNEED);
  released_ = whole;
#else
  (void)offset;
#endif
}

}  // namespace romwell
