// SHA-256 of a stream of bytes, fast enough to follow a transfer at memory speed: the record
// names the hash of every byte that went to a unit, and the hash must not slow the transfer.
// Uses the processor's SHA instructions where it has them (most x86-64 processors since 2017),
// a plain implementation otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace romwell {

class Sha256 {
 public:
  enum class Engine { Best, Portable };

  // `engine`: Portable keeps to the plain implementation (tests compare both).
  explicit Sha256(Engine engine = Engine::Best);

  void add(const void* data, std::size_t length);
  // The digest of everything added; the hash then starts again from nothing.
  std::array<std::uint8_t, 32> finish();
  // The same in lower-case hexadecimal.
  std::string finishHex();
  void reset();

 private:
  void compress(const std::uint8_t* blocks, std::size_t count);

  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingLength_ = 0;
  std::uint64_t total_ = 0;
  bool fast_ = false;
};

}  // namespace romwell
