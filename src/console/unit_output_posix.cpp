/*
 * Writes a whole buffer to a descriptor, going on after partial writes until all is out or one
 * fails.
 */
#include <unistd.h>

#include <cerrno>

#include "output_descriptor.h"

namespace romwell {

// A descriptor takes bytes as they are.
void prepare_output_descriptor(int) {}

bool write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    // A signal came before any byte was written, so the same bytes are tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace romwell
