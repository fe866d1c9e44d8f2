// The hash of the bytes sent to a unit: published digests, every split of the input, and the
// processor's SHA instructions against the plain implementation.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "upload/sha256.h"

namespace romwell {
namespace {

struct Known {
  std::string input;
  const char* digest;
};

TEST(Sha256Test, givesThePublishedDigests) {
  const std::vector<Known> known = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto engine : {Sha256::Engine::Best, Sha256::Engine::Portable}) {
    Sha256 hash(engine);
    for (const auto& k : known) {
      hash.add(k.input.data(), k.input.size());
      EXPECT_EQ(hash.finishHex(), k.digest)
          << k.input.size() << " bytes, engine " << static_cast<int>(engine);
    }
  }
}

// Lengths around the 55/56/64-byte edges of the padding (digests from an independent tool),
// given in pieces of every size a transfer hands over (a block of 2000 bytes is 31 whole
// compressions and 16 bytes left over); the processor's SHA instructions, where this machine
// has them, against the plain implementation on random data in random pieces.
TEST(Sha256Test, givesTheSameDigestWhateverThePieces) {
  const std::vector<std::pair<std::size_t, const char*>> patterned = {
      {55, "8aa994584139d128848eeebc4e815639ba5ab6e6e39574195a63ac4f14f7c43b"},
      {56, "ad574708f75c044c9b85de64cb568ee7711ff4f36448c6242f053ba8f6cc2b63"},
      {57, "5b46e502092be01b1100193e089fdda95638c12e19a1d24f308eb2c3d3ae849d"},
      {63, "280ed3e8ff1df845b2e7dfe6ac6cee817bef20e783cc65abc41b818b4d2fe076"},
      {64, "c6ab9724ade5b6a7a1edfffb12f3aa9181351355af8fd08c919952ad211339dd"},
      {65, "788367c73c7ddf4c53f65e68cc0d943e6227ab55b0e78ba63ace822b1c6301c0"},
      {119, "3d610547d68216dedf7435a4fb6260353911f6b3fd3f18805ddb8be285d726fe"},
      {120, "1f80156a804cb7862ad113e8200e9d74499723e7c7854d5f48776d3148e09656"},
      {127, "192409cd280e14b743642ad1343fbd3e82d9305de72c078117745a679210cc3d"},
      {128, "cc548ca2dec1f6fe4f58b2e27aa9c7521607df1130d140b55a4dad0665302356"},
      {2000, "e0f38f73dfc5ecb45e2eeafad1d949d1af3ca858ae9dfba89da8d85afa6d1c15"},
      {4097, "bb37fb3430fb3bc003f70512ee0189aec84b029b221885c8f16280d1b935483e"},
      {70000, "3500f58cfd1bd88e231edf56dca995542a702bd54525804e5a8604c8aa5cb52e"},
  };
  std::vector<char> pattern(70000);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 31 + 7);
  for (const auto& [length, digest] : patterned) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64},
                                    std::size_t{2000}, length}) {
      for (const auto engine : {Sha256::Engine::Best, Sha256::Engine::Portable}) {
        Sha256 hash(engine);
        for (std::size_t at = 0; at < length; at += piece) {
          hash.add(pattern.data() + at, std::min(piece, length - at));
        }
        ASSERT_EQ(hash.finishHex(), digest) << length << " bytes in pieces of " << piece
                                            << ", engine " << static_cast<int>(engine);
      }
    }
  }

  std::mt19937 random(20261216);
  std::vector<char> data(20000);
  for (char& c : data) c = static_cast<char>(random());
  for (int round = 0; round < 200; ++round) {
    const std::size_t length = random() % data.size();
    Sha256 best;
    Sha256 portable(Sha256::Engine::Portable);
    for (std::size_t at = 0; at < length;) {
      const std::size_t take = std::min<std::size_t>(1 + random() % 300, length - at);
      best.add(data.data() + at, take);
      portable.add(data.data() + at, take);
      at += take;
    }
    ASSERT_EQ(best.finishHex(), portable.finishHex()) << length << " bytes";
  }
}

TEST(Sha256Test, startsAgainAfterFinishAndReset) {
  Sha256 hash;
  hash.add("junk", 4);
  hash.reset();
  hash.add("abc", 3);
  const std::string first = hash.finishHex();
  hash.add("abc", 3);
  EXPECT_EQ(hash.finishHex(), first);
  EXPECT_EQ(first, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace romwell
