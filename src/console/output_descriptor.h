// Writing the unit's bytes to a descriptor, each system's own way: unit_output_posix.cpp,
// unit_output_win.cpp.
#pragma once

#include <cstddef>

namespace romwell {

// Sets up `fd` (open) to take the unit's bytes as they came.
void prepare_output_descriptor(int fd);

// Writes all of `bytes`; false once the descriptor no longer takes any (the reader has gone).
bool write_all(int fd, const char* bytes, std::size_t length);

}  // namespace romwell
