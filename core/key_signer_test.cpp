/*
 * Tests how keys are read, how signature bytes are parsed and written back, how personal messages
 * are digested and signed, and what sign_digest guarantees. The main key is 32 bytes of 0x46, and
 * the expected results are written out in full in each test.
 */
#include "core/key_signer.h"

#include <gtest/gtest.h>

#include <string>

namespace core {
namespace {

const std::string kKey46 = "0x4646464646464646464646464646464646464646464646464646464646464646";
constexpr std::string_view kKey46Address = "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F";
constexpr std::string_view kGroupOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

std::string hex_of(std::span<const std::uint8_t> bytes) { return hex_encode(bytes).substr(2); }

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(KeyFromHexTest, AcceptsEveryWrittenFormOfTheKey) {
  const std::string digits = kKey46.substr(2);
  std::string upper = digits;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The forms tried are: with 0x, bare, upper case with 0X, wrapped in ASCII whitespace, and led
  // by U+3000. Each must give the same address and write back as the lowercase, 0x-prefixed
  // kKey46.
  const std::string forms[] = {kKey46, digits, "0X" + upper, " \t" + kKey46 + "\n ", "\u3000" + digits};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    auto key = key_from_hex(form);
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(checksum_text(key->address()), kKey46Address);
    EXPECT_EQ(key_to_hex(*key).view(), kKey46);
  }
}

TEST(KeyFromHexTest, RefusesWhatIsNotAKey) {
  struct Case {
    std::string text;
    ErrorKind kind;
    std::string message;
  };
  // The cases show the order of checks. Parity comes first, so a text with é is refused for odd
  // length (62 + 1 + 2 UTF-8 bytes = 65) before its bad digit is seen. Next the first non-hex byte
  // is reported, which for é is 0xC3, named as U+00C3. Last comes the byte count. Zero, the group
  // order and all-ff decode to 32 bytes but are refused as keys.
  const Case cases[] = {
      {"0x" + std::string(62, '1'), ErrorKind::Key, "a private key has 32 bytes, not 31"},
      {"0x" + std::string(66, '1'), ErrorKind::Key, "a private key has 32 bytes, not 33"},
      {"", ErrorKind::Key, "a private key has 32 bytes, not 0"},
      {"0x" + std::string(63, '1'), ErrorKind::Input, "hex of odd length (63)"},
      {"0x" + std::string(62, '1') + "zz", ErrorKind::Input, "not a hex digit: z"},
      {"0x" + std::string(62, '1') + "1\u00e9", ErrorKind::Input, "hex of odd length (65)"},  // bytes, not letters
      {"0x" + std::string(60, '1') + "\u00e9", ErrorKind::Input, "not a hex digit: \u00c3"},
      {"0x" + std::string(64, '0'), ErrorKind::Key, "not a valid key: signature error"},
      {std::string(kGroupOrder), ErrorKind::Key, "not a valid key: signature error"},
      {std::string(64, 'f'), ErrorKind::Key, "not a valid key: signature error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = key_from_hex(c.text);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind, c.kind);
    EXPECT_EQ(key.error().message, c.message);
    // The key reader decodes into a wiping buffer; its texts must stay those of hex_decode.
    if (c.kind == ErrorKind::Input) {
      EXPECT_EQ(key.error(), hex_decode(c.text).error());
    }
  }
}

TEST(SignatureBytesTest, ReadsEachVByte) {
  struct Case {
    std::size_t length;
    std::uint8_t v;
    int recovery_id;  // -1: refused
    std::string message;
  };
  // A v of 27 or 0 means recovery id 0, and 28 or 1 means 1. Any other v is refused, and so is any
  // length but 65, whatever its v.
  const Case cases[] = {
      {65, 27, 0, ""}, {65, 0, 0, ""}, {65, 28, 1, ""}, {65, 1, 1, ""},
      {65, 2, -1, "bad v byte 2"}, {65, 29, -1, "bad v byte 29"}, {65, 255, -1, "bad v byte 255"},
      {64, 27, -1, "a signature has 65 bytes, not 64"}, {66, 27, -1, "a signature has 65 bytes, not 66"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // r is bytes 0 to 31 and s is bytes 32 to 63. Marking byte 0 and keeping 0xAB at byte 63 shows
    // where each part was read from.
    Bytes bytes(c.length, 0xAB);
    bytes[0] = 0x01;
    if (c.length >= 65) bytes[64] = c.v;
    auto signature = signature_from_bytes(bytes);
    if (c.recovery_id < 0) {
      ASSERT_FALSE(signature.has_value());
      EXPECT_EQ(signature.error().kind, ErrorKind::Input);
      EXPECT_EQ(signature.error().message, c.message);
      continue;
    }
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(signature->recovery_id, c.recovery_id);
    EXPECT_EQ(signature->r[0], 0x01);
    EXPECT_EQ(signature->s[31], 0xAB);
    const auto back = signature_to_bytes(*signature);
    // Writing back always uses 27 plus the recovery id, so a v of 0 or 1 becomes 27 or 28, while
    // the first 64 bytes are returned unchanged.
    EXPECT_EQ(back[64], 27 + c.recovery_id);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 64, bytes.begin()));
  }
}

TEST(PersonalMessageTest, MatchesThePublishedVector) {
  auto key = key_from_hex(kKey46);
  ASSERT_TRUE(key.has_value());
  const Bytes hello = text_bytes("hello");
  EXPECT_EQ(hex_of(personal_message_digest(hello)), "50b2c43fd39106bafbba0da34fc430e1f91e3c96ea2acee2bc34119f92b37750");
  auto signature = sign_personal_message(*key, hello);
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(hex_of(signature_to_bytes(*signature)),
            "f63c93dc642a4839770b35abf9cb304ac2f1b5463d9a9abd87546feaa0af992e659cf087c433e45c45f6135cb819ab1922c6359dbb1b"
            "8c8d7a54141de2cd4beb1b");
  // Recovery id 0 matches the final 0x1b (27) of the expected bytes.
  EXPECT_EQ(signature->recovery_id, 0);
}

TEST(PersonalMessageTest, WritesTheLengthInDecimal) {
  const Bytes thousand(1000, 'x');
  // The literal is split after \x19 because a following E would otherwise be read as part of the
  // hex escape. The length goes in as the decimal text 1000, and an empty message leaves just 0
  // after the newline.
  const std::string expected = "\x19" "Ethereum Signed Message:\n1000" + std::string(1000, 'x');
  EXPECT_EQ(personal_message_digest(thousand), keccak256(expected));
  EXPECT_EQ(personal_message_digest({}), keccak256(text_bytes("\x19" "Ethereum Signed Message:\n0")));
}

TEST(SignDigestTest, IsDeterministicLowSAndRecoverable) {
  auto key = key_from_hex(kKey46);
  ASSERT_TRUE(key.has_value());
  // Half the group order, rounded down: s must never exceed it.
  const auto half = hex_decode("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");
  ASSERT_TRUE(half.has_value());
  for (std::uint8_t seed = 0; seed < 16; ++seed) {
    const Hash32 digest = keccak256(Bytes{seed});
    auto first = key->sign_digest(digest);
    auto second = key->sign_digest(digest);
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Two calls on one digest must agree, so signing uses no randomness.
    EXPECT_EQ(*first, *second);
    EXPECT_LE(first->recovery_id, 1);
    // Both arrays are 32 big-endian bytes, so a lexicographic compare is a numeric one, which
    // checks s <= half.
    EXPECT_TRUE(std::lexicographical_compare(first->s.begin(), first->s.end(), half->begin(), half->end()) ||
                Bytes(first->s.begin(), first->s.end()) == *half);
    // The signer recovered from digest and signature must be the key's own address.
    auto recovered = recover_signer(digest, *first);
    ASSERT_TRUE(recovered.has_value()) << recovered.error().message;
    EXPECT_EQ(*recovered, key->address());
  }
}

}  // namespace
}  // namespace core
