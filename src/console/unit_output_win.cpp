#include <fcntl.h>
#include <io.h>

#include "output_descriptor.h"

namespace romwell {

void prepare_output_descriptor(int fd) {
  // The unit's bytes as they came: a text-mode descriptor would turn its CR LF into CR CR LF.
  // On a console and on a pipe alike the writer thread alone may block.
  ::_setmode(fd, _O_BINARY);
}

bool write_all(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const int written = ::_write(fd, bytes, static_cast<unsigned>(length));
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace romwell
