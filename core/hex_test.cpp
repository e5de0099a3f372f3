#include "core/hex.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using core::Bytes;

Bytes bytes_of(std::initializer_list<std::uint8_t> list) { return Bytes(list); }

Bytes counting_bytes(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

std::string hex_of(std::span<const std::uint8_t> bytes) { return core::hex_encode(bytes).substr(2); }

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
    EXPECT_TRUE(std::ranges::equal(*plain, secret->bytes()));
  }
}

TEST(ParseQuantityTest, ReadsDigitsAsWritten) {
  struct Case {
    std::string_view input;
    Bytes expected;
  };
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
  EXPECT_EQ(core::format_quantity(Bytes(32, 0)), "0x0");
  EXPECT_EQ(core::format_quantity(bytes_of({0x00, 0x0F})), "0xf");
  EXPECT_EQ(core::format_quantity(bytes_of({0x01, 0x00})), "0x100");
  EXPECT_EQ(core::format_quantity(bytes_of({0x10})), "0x10");
}

TEST(MinimalBytesTest, SliceFromFirstNonZeroByte) {
  core::Hash32 value{};
  EXPECT_TRUE(core::minimal_bytes(value).empty());
  value[30] = 0x01;
  value[31] = 0x00;
  const auto slice = core::minimal_bytes(value);
  ASSERT_EQ(slice.size(), 2u);
  EXPECT_EQ(slice.data(), value.data() + 30);
}

TEST(RlpTest, EncodesByteStrings) {
  struct Case {
    Bytes input;
    std::string header;  // hex; a single byte below 0x80 is its own encoding
  };
  const Case cases[] = {
      {{}, "80"},
      {{0x00}, ""},
      {{0x7F}, ""},
      {{0x80}, "81"},
      {Bytes(55, 0xAA), "b7"},
      {Bytes(56, 0xAA), "b838"},
      {Bytes(256, 0xAA), "b90100"},
      {Bytes(65536, 0xAA), "ba010000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    const Bytes encoded = core::rlp_encode(core::RlpItem::bytes(c.input));
    EXPECT_EQ(hex_of(encoded), c.header + hex_of(c.input));
    Bytes direct;
    core::rlp_append_bytes(c.input, direct);
    EXPECT_EQ(direct, encoded);
  }
}

TEST(RlpTest, EncodesIntegersAndLists) {
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::integer(0))), "80");
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::integer(1))), "01");
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::integer(128))), "8180");
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::integer(0x0400))), "820400");
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::integer(UINT64_MAX))), "88ffffffffffffffff");
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::list({}))), "c0");

  // The published examples: ["cat", "dog"], and the set-theoretic representation of three.
  const auto text = [](std::string_view s) { return core::RlpItem::bytes(Bytes(s.begin(), s.end())); };
  EXPECT_EQ(hex_of(core::rlp_encode(core::RlpItem::list({text("cat"), text("dog")}))), "c88363617483646f67");
  using core::RlpItem;
  const RlpItem three = RlpItem::list({RlpItem::list({}), RlpItem::list({RlpItem::list({})}),
                                       RlpItem::list({RlpItem::list({}), RlpItem::list({RlpItem::list({})})})});
  EXPECT_EQ(hex_of(core::rlp_encode(three)), "c7c0c1c0c3c0c1c0");

  // A list whose payload is 56 bytes: one string of 55 bytes (56 with its header).
  const Bytes long_list = core::rlp_encode(RlpItem::list({RlpItem::bytes(Bytes(55, 0x01))}));
  EXPECT_EQ(hex_of(long_list).substr(0, 6), "f838b7");
  EXPECT_EQ(long_list.size(), 58u);
}

TEST(Keccak256Test, MatchesReferenceDigests) {
  // Empty: the published Keccak-256 digest (SHA3-256 would be a7ffc6f8...). The others come from a
  // textbook Python sponge checked against hashlib's SHA3-256; inputs are the bytes 0, 1, 2, ...
  struct Case {
    std::size_t length;
    std::string_view digest;
  };
  const Case cases[] = {
      {0, "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
      {1, "bc36789e7a1e281436464229828f817d6612f7b477d66591ff96a9e064bcc98a"},
      {55, "797f92d5e159d80a886c0a7802a255b475a1e8e473e8cf4345144824a2aee79c"},
      {135, "cbdfd9dee5faad3818d6b06f95a219fd290b0e1706f6a82e5a595b9ce9faca62"},  // single padding byte 0x81
      {136, "7ce759f1ab7f9ce437719970c26b0a66ff11fe3e38e17df89cf5d29c7d7f807e"},  // a whole block of padding
      {137, "ac73d4fae68b8453f764007c1a20ce95994187861f0c3227a3a8e99a73a3b1db"},
      {271, "7c974895b2a88303ff2dc6b58f438ceb0b298cac91099ac0539cc0f477506191"},
      {272, "fdf2ec49e749960d3c8521a0219af8d03e30e2b3bf19bd16150ee0eaf133d66e"},
      {1000, "aca79e4146e30eb1c733f6d6060d72471c36ea4e01ebf45d7f4916249c2bbd82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(hex_of(core::keccak256(counting_bytes(c.length))), c.digest);
  }
  EXPECT_EQ(hex_of(core::keccak256(std::string_view("abc"))),
            "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

TEST(Keccak256Test, Eip712DigestOfPublishedMailExample) {
  const auto hash = [](std::string_view hex) {
    core::Hash32 h{};
    const auto bytes = core::hex_decode(hex);
    EXPECT_TRUE(bytes.has_value() && bytes->size() == 32);
    if (bytes && bytes->size() == 32) std::copy(bytes->begin(), bytes->end(), h.begin());
    return h;
  };
  const core::Hash32 domain = hash("f2cee375fa42b42143804025fc449deafd50cc031ca257e0b194a650a912090f");
  const core::Hash32 mail = hash("c52c0ee5d84264471806290a3f2c4cecfc5490626bf912d01f240d7a274b371e");
  const core::Hash32 digest = core::eip712_digest(domain, mail);
  EXPECT_EQ(hex_of(digest), "be609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");
}

TEST(NowUnixTest, IsAfterThisCodeWasWritten) {
  EXPECT_GT(core::now_unix(), 1'700'000'000u);
}

}  // namespace
