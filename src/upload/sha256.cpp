#include "upload/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define ROMWELL_SHA_NI 1
#endif

namespace romwell {

namespace {

// The 16-byte alignment is required by _mm_load_si128 in compress_sha_ni, which loads four
// constants at a time.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                                   0xa54ff53a, 0x510e527f, 0x9b05688c,
                                                   0x1f83d9ab, 0x5be0cd19};

// n must stay within 1 to 31, since a shift by 32 is undefined; the calls here use 2 to 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Builds the word from single bytes, so the result is the same on any host: 01 02 03 04 gives
// 0x01020304.
std::uint32_t load_be(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void compress_portable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_be(blocks + 4 * i);
    // Each later word depends on words 2, 7, 15 and 16 places back, so the schedule is filled in
    // ascending order.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 =
          (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The working variables are added to the state from before the block, which chains each block
    // to the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef ROMWELL_SHA_NI
// The SHA extensions keep the state as two halves, ABEF and CDGH, and take four message words
// and their round constants per pair of two-round steps; sha256msg1/msg2 extend the schedule.
__attribute__((target("sha,sse4.1"))) void compress_sha_ni(std::uint32_t* state,
                                                            const std::uint8_t* blocks,
                                                            std::size_t count) {
  // Reverses the bytes within each 32-bit word, the vector counterpart of load_be.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // Register names list the words from the highest lane down, so dcba has state[0] in its lowest
  // lane. The shuffles below regroup the two halves into the order the instructions expect.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i msg[4];
    // Sixteen passes of four rounds make the 64 rounds. msg is a ring of the last sixteen schedule
    // words: the first four passes load it from the block, later ones use words computed in place.
    for (int i = 0; i < 16; ++i) {
      __m128i& now = msg[i % 4];
      if (i < 4) {
        now = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
      }
      __m128i words =
          _mm_add_epi32(now, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
      // Each call does two rounds and returns the new ABEF, while the old ABEF serves as the new
      // CDGH. The variables thus swap roles here and are back in their own after the second call
      // below.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
      if (i >= 3 && i <= 14) {
        // The next four words of the schedule, from these and the four before them.
        __m128i& next = msg[(i + 1) % 4];
        // Adds the words seven places back: at i = 3, when words 16 to 19 are being made, this
        // picks words 9 to 12. It must run before the sha256msg1 step below, which overwrites the
        // group it reads.
        next = _mm_add_epi32(next, _mm_alignr_epi8(now, msg[(i + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, now);
      }
      // The instruction uses only the two low words, so the upper pair is moved down for the
      // second call.
      words = _mm_shuffle_epi32(words, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
      // Starts the group that will be finished three passes later. At i = 12 this prepares words
      // 60 to 63, the last ones, so later passes have nothing to start.
      if (i >= 1 && i <= 12) {
        __m128i& before = msg[(i + 3) % 4];
        before = _mm_sha256msg1_epu32(before, now);
      }
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  // Undoes the regrouping done on entry, so state is again in the order compress_portable and
  // finish use.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

// Asked of the processor itself: not every compiler knows "sha" as a feature name.
bool processor_has_sha() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  // compress_sha_ni also uses byte shuffles and blends from SSSE3 and SSE4.1. The result is kept
  // now because the next query overwrites c.
  const bool ssse3AndSse41 = (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return ssse3AndSse41 && (b & bit_SHA) != 0;
}

// Reads false until initialised; a Sha256 built earlier during start-up then uses the portable
// routine, with the same digest.
const bool kHasShaNi = processor_has_sha();
#endif

}  // namespace

Sha256::Sha256(Engine engine) {
#ifdef ROMWELL_SHA_NI
  // Chosen once per object: reset leaves it alone.
  fast_ = engine == Engine::Best && kHasShaNi;
#else
  (void)engine;
#endif
  reset();
}

// pending_ needs no clearing, as pendingLength_ tells how many of its bytes count.
void Sha256::reset() {
  state_ = kInitial;
  pendingLength_ = 0;
  total_ = 0;
}

void Sha256::compress(const std::uint8_t* blocks, std::size_t count) {
#ifdef ROMWELL_SHA_NI
  if (fast_) {
    compress_sha_ni(state_.data(), blocks, count);
    return;
  }
#endif
  compress_portable(state_.data(), blocks, count);
}

void Sha256::add(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  total_ += length;
  if (pendingLength_ > 0) {
    const std::size_t take = std::min(length, pending_.size() - pendingLength_);
    std::memcpy(pending_.data() + pendingLength_, bytes, take);
    pendingLength_ += take;
    bytes += take;
    length -= take;
    // Without this return, the code below would set pendingLength_ to 0 and lose the bytes
    // gathered so far.
    if (pendingLength_ < pending_.size()) return;
    compress(pending_.data(), 1);
    pendingLength_ = 0;
  }
  // Whole blocks are hashed straight from the caller's buffer; only the remainder, under 64 bytes,
  // is copied. With 60 bytes pending, adding 10 completes a block with 4 and leaves 6 pending.
  const std::size_t whole = length / 64;
  if (whole > 0) compress(bytes, whole);
  bytes += whole * 64;
  length -= whole * 64;
  std::memcpy(pending_.data(), bytes, length);
  pendingLength_ = length;
}

std::array<std::uint8_t, 32> Sha256::finish() {
  // Taken before the padding goes through add, which increases total_.
  const std::uint64_t bits = total_ * 8;
  // A one bit, zeros up to 56 bytes into the last block, then the length in bits.
  std::uint8_t tail[128] = {0x80};
  // The length needs the last 8 bytes of a block, so from 56 pending bytes on the padding runs
  // into a second one: 10 pending gives 46 + 8 bytes, 60 pending gives 60 + 8. At least one
  // padding byte remains, which keeps the 0x80 from being overwritten.
  const std::size_t padding = (pendingLength_ < 56 ? 56 : 120) - pendingLength_;
  for (int i = 0; i < 8; ++i) tail[padding + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  // This ends exactly on a block boundary, so nothing stays pending and state_ is final.
  add(tail, padding + 8);
  std::array<std::uint8_t, 32> digest{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t k = 0; k < 4; ++k) {
      digest[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
    }
  }
  reset();
  return digest;
}

// Gives 64 characters, high half of each byte first, and resets the hash through finish.
std::string Sha256::finishHex() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : finish()) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace romwell
