// UploadImage on POSIX systems: mmap, and copies out of the mapping guarded against SIGBUS.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "upload/upload_image.h"

namespace romwell {

namespace {

// The transfer lets go of the pages it has passed in steps of this size.
constexpr std::uint64_t kReleaseStep = std::uint64_t{1} << 20;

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

}  // namespace

void UploadImage::mapFile() {
  void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, ::fileno(file_.get()), 0);
  if (map == MAP_FAILED) return;
  map_ = static_cast<const unsigned char*>(map);
  ::posix_madvise(map, size_, POSIX_MADV_SEQUENTIAL);
  install_bus_error_guard();
}

UploadImage::~UploadImage() {
  if (map_ == nullptr) return;
  ::munmap(const_cast<unsigned char*>(map_), size_);
}

std::int64_t UploadImage::currentSize() const {
  struct stat info {};
  if (::fstat(::fileno(file_.get()), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

UploadImage::Copy UploadImage::copyMapped(std::uint64_t offset, char* out,
                                          std::size_t length) const {
  const std::uint64_t end = offset + length;
  // A page partly past a shrunk file's end reads as zeros rather than faulting: the size is
  // asked once the copy is made, so bytes that were not the file's are never sent.
  const bool copied =
      guarded(Access{map_ + offset, length, reinterpret_cast<unsigned char*>(out)});
  if (currentSize() < static_cast<std::int64_t>(end)) return Copy::Shorter;
  return copied ? Copy::Whole : Copy::ReadFailed;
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
