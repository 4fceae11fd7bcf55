#include "device/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/sha256sum.h"

namespace {

std::string Digest(const std::string& bytes, size_t piece) {
  Sha256 sha;
  for (size_t i = 0; i < bytes.size(); i += piece) {
    sha.Add(bytes.data() + i, std::min(piece, bytes.size() - i));
  }
  return sha.Hex();
}

// The known answers of FIPS 180-2 (appendix B) and the empty message.
TEST(Sha256Test, KnownAnswers) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20));
    EXPECT_EQ(Digest(c.message, c.message.size() + 1), c.digest);
    EXPECT_EQ(Digest(c.message, 1), c.digest);
  }
}

// Lengths around the block and padding edges, fed in odd pieces, against
// coreutils.
TEST(Sha256Test, EveryPaddingEdgeAgreesWithSha256sum) {
  std::mt19937 random(3);
  for (size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1023u, 1024u, 70000u}) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    SCOPED_TRACE(length);
    const std::string expected = Sha256Sum(bytes);
    for (size_t piece : {1u, 7u, 64u, 1000u}) EXPECT_EQ(Digest(bytes, piece), expected) << piece;
  }
}

}  // namespace
