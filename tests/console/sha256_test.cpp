// The SHA-256 the record names: of a script (read from its file) and of the bytes sent (fed to
// Qt's hash block by block as they are handed to the port). Published digests, lengths around
// the padding's edges, every way a transfer splits its bytes, and a hash used again after its
// result, as a run's next upload uses it.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <string>
#include <vector>

#include "runner/run_record.h"
#include "testing/temp_folder.h"

namespace romwell::run {
namespace {

struct Known {
  std::string input;
  const char* digest;
};

// The published digests, and lengths around the 55/56/64-byte edges of the padding, past a
// 2000-byte block (31 whole compressions and 16 bytes over) and past the file hash's chunk
// (digests from an independent tool).
std::vector<Known> known_digests() {
  std::vector<Known> known = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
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
  for (const auto& [length, digest] : patterned) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    known.push_back({bytes, digest});
  }
  return known;
}

TEST(Sha256Test, theScriptsHashGivesThePublishedDigests) {
  const sim::TempFolder folder;
  for (const auto& k : known_digests()) {
    const std::string path = folder.write("script.sld", k.input);
    EXPECT_EQ(file_sha256(path).toStdString(), k.digest) << k.input.size() << " bytes";
  }
  // What cannot be read has no hash (the record then says null).
  EXPECT_TRUE(file_sha256(folder.file("missing.sld")).isEmpty());
  EXPECT_TRUE(file_sha256(folder.path().string()).isEmpty());
}

// The bytes sent are hashed in the pieces the transfer hands over (2000-byte blocks and a
// shorter last one; any piece size here), and the one hash serves every upload of a run: reset
// at a transfer's start, its result taken at the upload's end.
TEST(Sha256Test, theHashOfTheBytesSentIsTheSameWhateverThePieces) {
  QCryptographicHash sent(QCryptographicHash::Sha256);
  for (const auto& k : known_digests()) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64},
                                    std::size_t{2000}, k.input.size() + 1}) {
      if (piece == 1 && k.input.size() > 70000) continue;  // a million single bytes: slow
      sent.reset();
      for (std::size_t at = 0; at < k.input.size(); at += piece) {
        const std::size_t take = std::min(piece, k.input.size() - at);
        sent.addData(QByteArrayView(k.input.data() + at, static_cast<qsizetype>(take)));
      }
      ASSERT_EQ(sent.result().toHex().toStdString(), k.digest)
          << k.input.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace romwell::run
