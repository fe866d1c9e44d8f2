// The sum of a run of bytes, each taken as 0 to 255, as fast as memory delivers them: the sum
// of an upload file must not cost much more than reading it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace romwell {

// Sum of `length` bytes at `data`, modulo 2^64.
std::uint64_t byte_sum(const unsigned char* data, std::size_t length);
// The same without vector instructions: what byte_sum does where they are missing.
std::uint64_t byte_sum_portable(const unsigned char* data, std::size_t length);

}  // namespace romwell
