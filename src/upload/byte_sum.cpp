/*
 * Adds up bytes by the widest route the processor offers. byte_sum takes the AVX2 routine when the
 * check made at start-up found that feature, else the SSE2 loop where it is compiled in, else
 * byte_sum_portable. Both vector routes add whole chunks only and hand the remainder to
 * byte_sum_portable, so the result does not depend on the route.
 */
#include "upload/byte_sum.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ROMWELL_BYTE_SUM_SSE2 1
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ROMWELL_BYTE_SUM_AVX2 1
#endif

namespace romwell {

std::uint64_t byte_sum_portable(const unsigned char* data, std::size_t length) {
  // Eight bytes a step, added in 16-bit lanes that are folded before they can overflow.
  constexpr std::uint64_t kLowBytes = 0x00ff00ff00ff00ffull;
  constexpr std::size_t kStepsBeforeFold = 128;  // 128 x 2 x 255 < 65536
  std::uint64_t sum = 0;
  std::size_t i = 0;
  while (i + 8 <= length) {
    std::uint64_t lanes = 0;
    for (std::size_t step = 0; step < kStepsBeforeFold && i + 8 <= length; ++step, i += 8) {
      std::uint64_t word;
      // memcpy puts no alignment demand on data, and byte order does not matter because each byte
      // counts the same.
      std::memcpy(&word, data + i, sizeof word);
      // Each 16-bit lane gains one even and one odd byte, at most 510 a step.
      lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
    }
    // A fold comes after at most 1024 bytes: for a length of 1030, one fold, then the last 6 bytes
    // are added singly below.
    sum += (lanes & 0xffff) + ((lanes >> 16) & 0xffff) + ((lanes >> 32) & 0xffff) + (lanes >> 48);
  }
  for (; i < length; ++i) sum += data[i];
  return sum;
}

#ifdef ROMWELL_BYTE_SUM_AVX2
namespace {
// 32 bytes an instruction, four sums in flight: fast enough that summing a buffer just read
// costs a fraction of reading it.
__attribute__((target("avx2"))) std::uint64_t byte_sum_avx2(const unsigned char* data,
                                                             std::size_t length) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i lanes[4] = {zero, zero, zero, zero};
  std::size_t i = 0;
  for (; i + 128 <= length; i += 128) {
    for (std::size_t k = 0; k < 4; ++k) {
      const auto* at = reinterpret_cast<const __m256i*>(data + i + 32 * k);
      // A 64-bit lane gains at most 8 x 255 = 2040 here, so no folding is needed.
      lanes[k] = _mm256_add_epi64(lanes[k], _mm256_sad_epu8(_mm256_loadu_si256(at), zero));
    }
  }
  const __m256i total =
      _mm256_add_epi64(_mm256_add_epi64(lanes[0], lanes[1]), _mm256_add_epi64(lanes[2], lanes[3]));
  std::uint64_t quarters[4];
  std::memcpy(quarters, &total, sizeof quarters);
  return quarters[0] + quarters[1] + quarters[2] + quarters[3] +
         byte_sum_portable(data + i, length - i);
}

// Reads false until initialised, so a call from an earlier static initialiser takes a route
// without AVX2.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
}  // namespace
#endif

std::uint64_t byte_sum(const unsigned char* data, std::size_t length) {
#ifdef ROMWELL_BYTE_SUM_AVX2
  // This check must guard the call: AVX2 instructions fault on a processor without them.
  if (kHasAvx2) return byte_sum_avx2(data, length);
#endif
#ifdef ROMWELL_BYTE_SUM_SSE2
  // psadbw against zero adds each eight bytes into a 64-bit lane: 16 bytes an instruction.
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes[4] = {zero, zero, zero, zero};
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    for (std::size_t k = 0; k < 4; ++k) {
      const auto* at = reinterpret_cast<const __m128i*>(data + i + 16 * k);
      lanes[k] = _mm_add_epi64(lanes[k], _mm_sad_epu8(_mm_loadu_si128(at), zero));
    }
  }
  const __m128i total =
      _mm_add_epi64(_mm_add_epi64(lanes[0], lanes[1]), _mm_add_epi64(lanes[2], lanes[3]));
  std::uint64_t halves[2];
  std::memcpy(halves, &total, sizeof halves);
  return halves[0] + halves[1] + byte_sum_portable(data + i, length - i);
#else
  return byte_sum_portable(data, length);
#endif
}

}  // namespace romwell
