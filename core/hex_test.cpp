/*
 * Tests the hex functions against fixed cases. It covers the encoded form and decoding's trimming,
 * prefix and case rules. It also checks the order and wording of decoding's errors and that the
 * plain and secret decoders agree. Hash length, quantity parsing and formatting, and the slice
 * that minimal_bytes returns are checked too.
 */
#include "core/hex.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using core::Bytes;

// Builds a byte vector from a brace list so that cases can be written inline.
Bytes bytes_of(std::initializer_list<std::uint8_t> list) { return Bytes(list); }

TEST(HexEncodeTest, WritesLowerCaseWithPrefix) {
  EXPECT_EQ(core::hex_encode({}), "0x");
  EXPECT_EQ(core::hex_encode(bytes_of({0x00, 0xAB})), "0x00ab");
  EXPECT_EQ(core::hex_encode(bytes_of({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF})), "0x0123456789abcdef");
}

TEST(HexDecodeTest, AcceptsPrefixCaseAndWhiteSpace) {
  struct Case {
    std::string_view input;
    Bytes expected;
  };
  // Prefix, digit case and surrounding white space are all accepted; an empty text or a bare
  // prefix decodes to no bytes.
  const Case cases[] = {
      {" 0xAbCd\n", {0xAB, 0xCD}},
      {"abcd", {0xAB, 0xCD}},
      {"0X00", {0x00}},
      {"0x", {}},
      {"", {}},
      {"\xe3\x80\x80" "0x01" "\xc2\xa0", {0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto decoded = core::hex_decode(c.input);
    ASSERT_TRUE(decoded.has_value()) << core::error_text(decoded.error());
    EXPECT_EQ(*decoded, c.expected);
  }
}

TEST(HexDecodeTest, RefusesOddLengthAndNonDigits) {
  struct Case {
    std::string_view input, message;
  };
  // The odd-length check counts the digits left after trimming and dropping the prefix, and runs
  // before any digit is read; "0x 12 " keeps its inner space, so three characters remain.
  const Case cases[] = {
      {"0x123", "hex of odd length (3)"},
      {"0", "hex of odd length (1)"},           // one byte: no prefix to drop
      {"0xzzz", "hex of odd length (3)"},       // length is checked before digits
      {"0xzz", "not a hex digit: z"},
      {"0xgg", "not a hex digit: g"},
      {"0x1g", "not a hex digit: g"},
      {"0x0x", "not a hex digit: x"},           // one prefix only
      {"0x 12 ", "hex of odd length (3)"},
      {"0x1 23", "not a hex digit:  "},
      // A byte of a multi-byte character is shown as the character U+00XX, never as a raw byte.
      {"0x\xc3\xa9", "not a hex digit: \xc3\x83"},
      {"\xff\xfe", "not a hex digit: \xc3\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    const auto decoded = core::hex_decode(c.input);
    ASSERT_FALSE(decoded.has_value());
    // The plain decoder's kind and message are checked separately; the secret decoder's whole
    // Error must then equal it, position fields included.
    EXPECT_EQ(decoded.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(decoded.error().message, c.message);
    // The decoder for secrets refuses alike.
    const auto secret = core::hex_decode_secret(c.input);
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error(), decoded.error());
  }
}

TEST(HexDecodeTest, SecretDecoderReadsLikeThePlainOne) {
  for (std::string_view input : {" 0xAbCd\n", "abcd", "0X00", "0x", ""}) {
    const auto plain = core::hex_decode(input);
    const auto secret = core::hex_decode_secret(input);
    ASSERT_TRUE(plain.has_value() && secret.has_value());
    // Contents are compared through bytes(), since the secret decoder returns a SecureBuffer
    // rather than a vector.
    EXPECT_TRUE(std::ranges::equal(*plain, secret->bytes()));
  }
}

TEST(ParseHashTest, TakesExactlyThirtyTwoBytes) {
  // Sixty-two zeros and "Ab" make 64 digits, which is 32 bytes with only the last one non-zero;
  // the surrounding spaces are trimmed first.
  const auto hash = core::parse_hash(" 0x" + std::string(62, '0') + "Ab ");
  ASSERT_TRUE(hash.has_value());
  core::Hash32 expected{};
  expected[31] = 0xab;
  EXPECT_EQ(*hash, expected);
  struct Case {
    std::string input, message;
  };
  // An empty text decodes to zero bytes, so it fails only the length check.
  const Case cases[] = {
      {"0x" + std::string(62, 'a'), "a hash has 32 bytes"},
      {"0x" + std::string(66, 'a'), "a hash has 32 bytes"},
      {"", "a hash has 32 bytes"},
      {"0x" + std::string(63, 'a'), "hex of odd length (63)"},  // the decoder's own error comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto refused = core::parse_hash(c.input);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(refused.error().message, c.message);
  }
}

TEST(ParseQuantityTest, ReadsDigitsAsWritten) {
  struct Case {
    std::string_view input;
    Bytes expected;
  };
  // Quantities keep leading zero bytes as written ("0x00ff" gives two bytes), and odd digit counts
  // are padded ("0x100").
  const Case cases[] = {
      {"0x0", {0x00}},     {"0x1", {0x01}},         {"1", {0x01}},   {"0", {0x00}},
      {"0x100", {0x01, 0x00}}, {"0x00ff", {0x00, 0xFF}}, {"0XfF", {0xFF}}, {" 0x2a\t", {0x2A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = core::parse_quantity(c.input);
    ASSERT_TRUE(parsed.has_value()) << core::error_text(parsed.error());
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(ParseQuantityTest, TakesOffOnlyOnePrefix) {
  struct Case {
    std::string_view input, message;
  };
  // A bare prefix is empty after trimming; each other case keeps, after its single prefix is taken
  // off, some byte that is not a hex digit.
  const Case cases[] = {
      {"", "empty quantity"},
      {"0x", "empty quantity"},
      {"  0X ", "empty quantity"},
      // Each of these once read as a number because the prefix was taken off twice.
      {"x", "not a hex digit: x"},
      {"X", "not a hex digit: X"},
      {"0xx", "not a hex digit: x"},
      {"0x0x12", "not a hex digit: x"},
      {"0x0X", "not a hex digit: X"},
      {"0x 1", "not a hex digit:  "},
      {"0x1g2", "not a hex digit: g"},  // found before padding would shift the pairs
      {"0x\xe9", "not a hex digit: \xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    const auto parsed = core::parse_quantity(c.input);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(FormatQuantityTest, DropsLeadingZeros) {
  EXPECT_EQ(core::format_quantity({}), "0x0");
  // Thirty-two zero bytes and no bytes at all both format as "0x0".
  EXPECT_EQ(core::format_quantity(Bytes(32, 0)), "0x0");
  EXPECT_EQ(core::format_quantity(bytes_of({0x00, 0x0F})), "0xf");
  EXPECT_EQ(core::format_quantity(bytes_of({0x01, 0x00})), "0x100");
  // {0x10} keeps both digits, because only a first byte below 0x10 loses its leading zero.
  EXPECT_EQ(core::format_quantity(bytes_of({0x10})), "0x10");
}

TEST(MinimalBytesTest, SliceFromFirstNonZeroByte) {
  core::Hash32 value{};
  EXPECT_TRUE(core::minimal_bytes(value).empty());
  value[30] = 0x01;
  value[31] = 0x00;
  const auto slice = core::minimal_bytes(value);
  ASSERT_EQ(slice.size(), 2u);
  // The slice points into the original array rather than a copy, starting at index 30 where the
  // first non-zero byte sits; the trailing zero byte is kept.
  EXPECT_EQ(slice.data(), value.data() + 30);
}

}  // namespace
