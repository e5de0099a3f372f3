/*
 * Tests Ed25519PublicKey against RFC 8032 vectors and tampered forms of them, a signature with an
 * unreduced S, a table of encodings that do or do not decode as points, and small- or mixed-order
 * keys checked without the cofactor. decode and is_ed25519_point are held to the same expectation
 * on every encoding.
 */
#include "authority/ed25519.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "core/hex.h"

namespace authority {
namespace {

// A wrong length or bad hex records a test failure and returns all zeros, so the test goes on
// without copying a wrong number of bytes.
template <std::size_t N>
std::array<std::uint8_t, N> from_hex(std::string_view hex) {
  const auto bytes = core::hex_decode(hex);
  EXPECT_TRUE(bytes.has_value() && bytes->size() == N) << hex;
  std::array<std::uint8_t, N> out{};
  if (bytes && bytes->size() == N) std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// RFC 8032 section 7.1, tests 1 to 3.
struct RfcVector {
  // Hex text; test 1's empty message decodes to zero bytes.
  std::string_view public_key, message, signature;
};
constexpr RfcVector kRfcVectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
};

TEST(Ed25519Test, RfcVectorsVerifyAndTamperingFails) {
  for (const RfcVector& v : kRfcVectors) {
    SCOPED_TRACE(v.public_key);
    const auto key = Ed25519PublicKey::decode(from_hex<32>(v.public_key));
    ASSERT_TRUE(key.has_value());
    const core::Bytes message = *core::hex_decode(v.message);
    auto signature = from_hex<64>(v.signature);
    EXPECT_TRUE(key->verify(message, signature));

    // One more byte changes the message and so k; the signature must then fail.
    core::Bytes longer = message;
    longer.push_back(0);
    EXPECT_FALSE(key->verify(longer, signature));
    // Byte 0 lies in R and byte 40 in S (bytes 32 to 63); R is restored first, so the last check
    // changes only S.
    signature[0] ^= 1;  // R
    EXPECT_FALSE(key->verify(message, signature));
    signature[0] ^= 1;
    signature[40] ^= 1;  // S
    EXPECT_FALSE(key->verify(message, signature));
  }
}

TEST(Ed25519Test, SAtOrAboveTheGroupOrderIsRefused) {
  // Test 1's signature with S + L: the same point equation holds, but S is not reduced.
  const auto key = Ed25519PublicKey::decode(from_hex<32>(kRfcVectors[0].public_key));
  ASSERT_TRUE(key.has_value());
  const auto signature = from_hex<64>(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901554c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24"
      "655141438e7a101b");
  EXPECT_FALSE(key->verify(core::Bytes{}, signature));
}

// Where the libraries part from RFC 8032 section 5.1.3: OpenSSL 3.0 takes any 32 bytes as a raw key,
// libsodium refuses points of small or mixed order. Expected answers from a direct Python transcription
// of the RFC's decoding.
TEST(Ed25519Test, DecodesKeysAsRfc8032Does) {
  struct Case {
    std::string_view encoded;
    bool point;
    const char* why;
  };
  // The high bit of the last byte is x's sign: rows with it set show that a negative non-zero x is
  // accepted while x = 0 with the bit set is refused.
  const Case cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true, "an ordinary key"},
      {"0200000000000000000000000000000000000000000000000000000000000000", false, "y = 2 is off the curve (OpenSSL takes it)"},
      {"0700000000000000000000000000000000000000000000000000000000000000", false, "y = 7 is off the curve"},
      {"0300000000000000000000000000000000000000000000000000000000000000", true, "y = 3 is on the curve"},
      {"0100000000000000000000000000000000000000000000000000000000000000", true, "the identity (libsodium refuses)"},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true, "order 2 (libsodium refuses)"},
      {"0000000000000000000000000000000000000000000000000000000000000000", true, "order 4 (libsodium refuses)"},
      {"0000000000000000000000000000000000000000000000000000000000000080", true, "order 4, x negative"},
      {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", true, "order 8 (libsodium refuses)"},
      {"9158312a9a8d6e3b34c891d6d61444f8b8211c5117ebad15bdb0bd68b07e0245", true, "mixed order (libsodium refuses)"},
      {"0100000000000000000000000000000000000000000000000000000000000080", false, "x = 0 with the sign bit set"},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false, "y = -1, x = 0, sign bit set"},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, "y = p, not canonical"},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, "y = p + 1, not canonical though 1 is"},
  };
  // decode and is_ed25519_point must agree on every row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(is_ed25519_point(from_hex<32>(c.encoded)), c.point);
    EXPECT_EQ(Ed25519PublicKey::decode(from_hex<32>(c.encoded)).has_value(), c.point);
  }
}

TEST(Ed25519Test, SmallAndMixedOrderKeysVerifyWithoutTheCofactor) {
  // Under the identity as key, [S]B - [k]A is [S]B whatever the message: S = 1 and R = B verify.
  const auto identity = Ed25519PublicKey::decode(from_hex<32>("01" + std::string(62, '0')));
  ASSERT_TRUE(identity.has_value());
  // R first, then S = 1 written little-endian; under the identity key only [S]B = R has to hold.
  const auto base_point_signature =
      from_hex<64>("5866666666666666666666666666666666666666666666666666666666666666" "01" + std::string(62, '0'));
  // The message is arbitrary, since k multiplies the identity.
  EXPECT_TRUE(identity->verify(core::Bytes{1, 2, 3}, base_point_signature));

  // A mixed-order key A + T (T of order 8, A test 1's key, signing with test 1's scalar): the equation
  // holds without the cofactor only when 8 divides k. Both signatures pass a cofactored check.
  const auto mixed = Ed25519PublicKey::decode(from_hex<32>("9158312a9a8d6e3b34c891d6d61444f8b8211c5117ebad15bdb0bd68b07e0245"));
  ASSERT_TRUE(mixed.has_value());
  const std::string_view text = "mixed order";
  const core::Bytes message(text.begin(), text.end());
  EXPECT_TRUE(mixed->verify(message, from_hex<64>("c0f1225584444ec730446e231390781ffdd2f256e9fcbeb2f40dddc2c2233d7fcac076d5"
                                                  "e6a51fac666dd4bbedf2aa085694915d320204c95403a138e053ce08")));
  // Only one of the two signatures verifies, although both pass a cofactored check, which shows
  // that verify applies no cofactor.
  EXPECT_FALSE(mixed->verify(message, from_hex<64>("58666666666666666666666666666666666666666666666666666666666666661"
                                                   "5d23290ccac78b9b02d176ae3d725e1e5eba87403b2103407e4e21c524efd02")));
}

}  // namespace
}  // namespace authority
