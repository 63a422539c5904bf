// SHA-256 against the published answers of FIPS 180-2 and the NIST test
// vectors, whole and streamed: every other test compares digests that this
// same hasher made, so only these show that it is SHA-256 at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/crypto/crypto.h"

namespace okd::crypto {
namespace {

struct KnownAnswer {
  const char* name;
  std::string message;
  const char* digest;  // as published, lower-case hexadecimal
};

class Sha256KnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(Sha256KnownAnswer, WholeMessage) {
  Sha256 h;
  h.update(GetParam().message);
  EXPECT_EQ(h.finish_hex(), GetParam().digest);
}

// Chunks of uneven sizes around the 64-byte block and its 56-byte padding
// boundary, with empty updates between them, as a download feeds the hasher.
TEST_P(Sha256KnownAnswer, StreamedInUnevenChunks) {
  static constexpr std::array<std::size_t, 9> kSizes{1, 0, 55, 56, 63, 64, 65, 0, 4099};
  const std::string_view message = GetParam().message;
  Sha256 h;
  std::size_t at = 0, chunks = 0;
  for (std::size_t i = 0; at < message.size(); ++i) {
    const std::size_t n = std::min(kSizes[i % kSizes.size()], message.size() - at);
    h.update(message.substr(at, n));
    at += n;
    ++chunks;
  }
  h.update({});
  EXPECT_EQ(h.finish_hex(), GetParam().digest) << chunks << " chunks";
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256KnownAnswer,
    ::testing::Values(
        KnownAnswer{"empty", "",
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        KnownAnswer{"abc", "abc",
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        KnownAnswer{"message_of_448_bits",
                    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        KnownAnswer{"message_of_896_bits",
                    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                    "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
                    "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        KnownAnswer{"a_million_a", std::string(1000000, 'a'),
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace okd::crypto
