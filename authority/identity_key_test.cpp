/*
 * Checks the identity-key functions against fixed expected outputs. It covers parse_secret32 on
 * the text forms a seed file may take and the errors it passes through, the exact bytes of
 * bond_pk_preimage and the BLAKE3 identities that follow from them, and ed25519_public_key on
 * three seed and public-key pairs, each seed first read through parse_secret32.
 */
#include "authority/identity_key.h"

#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"

namespace authority {
namespace {

std::string hex_digits(std::span<const std::uint8_t> bytes) { return core::hex_encode(bytes).substr(2); }

// Views the first 32 bytes of `b` as the fixed-extent span the functions under test take; `b` must
// hold at least 32 bytes and must outlive the span.
std::span<const std::uint8_t, 32> as32(const platform::SecureBuffer& b) {
  return std::span<const std::uint8_t, 32>(b.data(), 32);
}

// Used both as input text and as the expected hex of the parsed secret, so every accepted form
// must decode to these same 32 bytes.
constexpr std::string_view kDigits = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

TEST(ParseSecret32Test, AcceptsTheFormsOfASeedFile) {
  const std::string upper = "9D61B19DEFFD5A60BA844AF492EC2CC44449C5697B326919703BAC031CAE7F60";
  const std::string forms[] = {
      std::string(kDigits),
      "0x" + std::string(kDigits) + "\n",
      "0X" + upper + "\r\n",
      "\u00a0 " + std::string(kDigits) + "\u3000",
  };
  for (const std::string& text : forms) {
    SCOPED_TRACE(text);
    const auto secret = parse_secret32(text);
    ASSERT_TRUE(secret.has_value()) << secret.error().message;
    EXPECT_EQ(hex_digits(secret->bytes()), kDigits);
  }
}

TEST(ParseSecret32Test, RefusesOtherLengthsAndNonHex) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Hex errors come back with no field name in front, unlike parse_hex32_field. An empty or
  // white-space-only text decodes to zero bytes, so it fails on length, not on hex.
  const Case cases[] = {
      {std::string(kDigits.substr(0, 62)), "a 32-byte secret has 32 bytes, not 31"},
      {std::string(kDigits) + "00", "a 32-byte secret has 32 bytes, not 33"},
      {"", "a 32-byte secret has 32 bytes, not 0"},
      {"\n", "a 32-byte secret has 32 bytes, not 0"},
      {std::string(kDigits.substr(0, 63)), "hex of odd length (63)"},
      {"0x" + std::string(kDigits.substr(0, 62)) + "zz", "not a hex digit: z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto secret = parse_secret32(c.text);
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(secret.error().message, c.message);
  }
}

TEST(IdentityKeyTest, HashesTheTaggedSecret) {
  // Expected hashes from b3sum over the 55 bytes written out by hand.
  platform::SecureBuffer zero(32);
  const platform::SecureBuffer preimage = bond_pk_preimage(as32(zero));
  // The expected preimage is 0x16 (22, the tag's length), the tag's 22 bytes, then 64 zero digits
  // for the 32 zero bytes of the secret: 55 bytes in all.
  EXPECT_EQ(hex_digits(preimage.bytes()),
            "16" + hex_digits(std::span(reinterpret_cast<const std::uint8_t*>("CorvanHash/R0A/bond-pk"), 22)) +
                std::string(64, '0'));
  EXPECT_EQ(hex_digits(identity_of_secret(as32(zero))),
            "3058fca800a2013714e56145a10bac374fd0014df93a2e4424b5babe20952639");

  platform::SecureBuffer counting(32);
  for (std::size_t i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(hex_digits(identity_of_secret(as32(counting))),
            "a18a92a6f834d023395ddc8e686126b6fb09b416f551add8983599cc1c9593f9");
}

TEST(Ed25519PublicKeyTest, Rfc8032Vectors) {
  struct Case {
    std::string_view seed, public_key;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
  };
  for (const Case& c : cases) {
    const auto seed = parse_secret32(c.seed);
    ASSERT_TRUE(seed.has_value());
    EXPECT_EQ(hex_digits(ed25519_public_key(as32(*seed))), c.public_key);
  }
}

}  // namespace
}  // namespace authority
