/*
 * Checks address parsing and the checksum against the published EIP-55 vectors: they read back
 * unchanged, parse the same in all lower and all upper case, and fail once any single letter has
 * its case flipped. Further cases take prefixes and white space, refuse malformed text with exact
 * Input messages, check the length of short_address, and read back checksum texts of 64 generated
 * addresses.
 */
#include "core/address.h"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "core/unicode.h"

namespace {

// The examples published with EIP-55.
constexpr std::string_view kChecksummed[] = {
    "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed",
    "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
    "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB",
    "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
};

// Changes case from index 2 on, so the "0x" stays lower case; the cast through unsigned char keeps
// the ctype functions away from negative arguments.
std::string with_case(std::string_view text, int (*convert)(int)) {
  std::string out(text);
  for (std::size_t i = 2; i < out.size(); ++i) out[i] = static_cast<char>(convert(static_cast<unsigned char>(out[i])));
  return out;
}

TEST(ChecksumTest, PublishedVectorsInEveryCase) {
  for (std::string_view vector : kChecksummed) {
    SCOPED_TRACE(vector);
    const auto parsed = core::parse_address(vector);
    ASSERT_TRUE(parsed.has_value()) << core::error_text(parsed.error());
    EXPECT_EQ(core::checksum_text(*parsed), vector);
    for (const std::string& variant : {with_case(vector, ::tolower), with_case(vector, ::toupper)}) {
      const auto same = core::parse_address(variant);
      ASSERT_TRUE(same.has_value()) << variant;
      EXPECT_EQ(*same, *parsed);
    }
  }
}

TEST(ChecksumTest, OneFlippedLetterFails) {
  for (std::string_view vector : kChecksummed) {
    for (std::size_t i = 2; i < vector.size(); ++i) {
      // Digits have no case, so only letters are flipped.
      if (!std::isalpha(static_cast<unsigned char>(vector[i]))) continue;
      std::string flipped(vector);
      const auto c = static_cast<unsigned char>(flipped[i]);
      flipped[i] = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
      SCOPED_TRACE(flipped);
      const auto parsed = core::parse_address(flipped);
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().kind, core::ErrorKind::Input);
      EXPECT_EQ(parsed.error().message, "the address fails its checksum: one character is wrong");
    }
  }
}

TEST(ParseAddressTest, AcceptsPrefixVariantsAndWhiteSpace) {
  const std::string_view digits = "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  const std::string inputs[] = {
      "0X" + std::string(digits),
      std::string(digits),
      "  0x" + std::string(digits) + "\t\n",
      "\xe3\x80\x80" "0x" + std::string(digits) + "\xe2\x80\xa8",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const auto parsed = core::parse_address(input);
    ASSERT_TRUE(parsed.has_value()) << core::error_text(parsed.error());
    EXPECT_EQ(core::checksum_text(*parsed), kChecksummed[0]);
  }
}

TEST(ParseAddressTest, RefusesMalformedText) {
  struct Case {
    std::string input, message;
  };
  // Lengths are counted in bytes: 39 ones plus the two-byte "é" make 41, not 40.
  const std::string digits39(39, '1');
  const Case cases[] = {
      {"", "an address has 40 hex digits, not 0"},
      {"0x", "an address has 40 hex digits, not 0"},
      {"0", "an address has 40 hex digits, not 1"},
      {"0x" + digits39, "an address has 40 hex digits, not 39"},
      {"0x" + digits39 + "11", "an address has 40 hex digits, not 41"},
      {"0x" + digits39 + "\xc3\xa9", "an address has 40 hex digits, not 41"},  // bytes, not characters
      {"0x" + std::string(39, 'a') + "g", "not a hex digit: g"},
      {"0x0x" + std::string(38, '1'), "an address has 20 bytes, not 19"},
      {"0x " + digits39, "hex of odd length (39)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = core::parse_address(c.input);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(parsed.error().message, c.message);
  }
}

TEST(ShortAddressTest, KeepsSixAndFourDigits) {
  const core::Address zero;
  EXPECT_EQ(core::checksum_text(zero), "0x" + std::string(40, '0'));
  EXPECT_EQ(core::short_address(zero), "0x000000\u20260000");
  const auto parsed = core::parse_address(kChecksummed[0]);
  ASSERT_TRUE(parsed.has_value());
  const std::string shortened = core::short_address(*parsed);
  EXPECT_EQ(shortened, "0x5aAeb6\u2026eAed");
  // Thirteen characters but 15 bytes, because U+2026 is three bytes in UTF-8.
  EXPECT_EQ(core::count_chars(shortened), 13u);
  EXPECT_EQ(shortened.size(), 15u);
}

TEST(ChecksumTest, EveryChecksumTextReadsBack) {
  core::Address address;
  for (int round = 0; round < 64; ++round) {
    for (std::size_t i = 0; i < address.bytes.size(); ++i) {
      // Each byte is the sum cut to 8 bits; round 1 and byte 2 give 37 + 202 + 7 = 246.
      address.bytes[i] = static_cast<std::uint8_t>(round * 37 + static_cast<int>(i) * 101 + 7);
    }
    const std::string text = core::checksum_text(address);
    ASSERT_EQ(text.size(), 42u);
    const auto parsed = core::parse_address(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, address);
    EXPECT_EQ(core::count_chars(core::short_address(address)), 13u);
  }
}

}  // namespace
