/*
 * Tests the CVN amount helpers. format_amount_digits and format_amount turn wei into text with 18
 * decimals, and parse_amount reads text back into wei or into an Input error with a fixed message.
 * short_hash and token_amount_text shorten values for display. Expected wei values are written as
 * decimal integers and read through parse_decimal.
 */
#include "core/amount.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A text that fails to parse is recorded as a failure and yields zero, so the remaining checks
// still run.
core::U256 wei(std::string_view decimal) {
  auto value = core::parse_decimal(decimal);
  EXPECT_TRUE(value.has_value()) << decimal;
  return value.value_or(core::U256{});
}

TEST(FormatAmountTest, CutsAndNeverRounds) {
  struct Case {
    std::string_view wei;
    std::size_t digits;
    std::string_view expected;
  };
  // Digits past the count are cut, never rounded: 1999999999999999999 wei at 4 digits is 1.9999.
  // Trailing zeros and a bare point are dropped, and a count above 18 adds nothing. 1 wei at 17
  // digits shows 0, because its only digit is the 18th.
  const Case cases[] = {
      {"1234567890000000000", 4, "1.2345"},
      {"1234567890000000000", 6, "1.234567"},
      {"1999999999999999999", 4, "1.9999"},
      {"1000000000000000000", 4, "1"},
      {"1500000000000000000", 4, "1.5"},
      {"1500000000000000000", 0, "1"},
      {"0", 0, "0"},
      {"0", 4, "0"},
      {"0", 18, "0"},
      {"1", 18, "0.000000000000000001"},
      {"1", 30, "0.000000000000000001"},
      {"1", 17, "0"},
      {"10000000000000000000000", 4, "10000"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935", 18,
       "115792089237316195423570985008687907853269984665640564039457.584007913129639935"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wei) + " with " + std::to_string(c.digits) + " digits");
    EXPECT_EQ(core::format_amount_digits(wei(c.wei), c.digits), c.expected);
  }
}

TEST(FormatAmountTest, ShowsDustInFull) {
  struct Case {
    std::string_view wei, expected;
  };
  // Below 100000000000000 wei the whole fraction is shown, so small amounts never read as zero;
  // from there up the text is cut to four digits, so 123450000000000 shows 0.0001.
  const Case cases[] = {
      {"0", "0"},
      {"1", "0.000000000000000001"},
      {"50000000000000", "0.00005"},
      {"99999999999999", "0.000099999999999999"},
      {"100000000000000", "0.0001"},
      {"123450000000000", "0.0001"},
      {"1500000000000000000", "1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wei);
    EXPECT_EQ(core::format_amount(wei(c.wei)), c.expected);
  }
}

TEST(ParseAmountTest, ReadsDecimalCvn) {
  struct Case {
    std::string_view text, expected_wei;
  };
  // Spaces are trimmed, Unicode ones included, and either side of the point may be empty.
  const Case cases[] = {
      {"1.5", "1500000000000000000"},
      {" 2 ", "2000000000000000000"},
      {"\u00a02\u3000", "2000000000000000000"},
      {".5", "500000000000000000"},
      {"5.", "5000000000000000000"},
      {".", "0"},
      {"0", "0"},
      {"007.010", "7010000000000000000"},
      {"0.000000000000000001", "1"},
      {"1.123456789012345678", "1123456789012345678"},
      // The largest whole part, with the largest fraction that still fits.
      {"115792089237316195423570985008687907853269984665640564039457.584007913129639935",
       "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto amount = core::parse_amount(c.text);
    ASSERT_TRUE(amount.has_value()) << amount.error().message;
    EXPECT_EQ(*amount, wei(c.expected_wei));
  }
}

TEST(ParseAmountTest, RefusesWithItsMessages) {
  struct Case {
    std::string_view text, message;
  };
  // Messages echo the text untrimmed, hence the doubled space for " 1.5x ". For "+1.5" only the
  // whole part "+1" is echoed. A whole part whose digits alone exceed 256 bits gets the
  // number-level message; otherwise overflow is "amount too large".
  const Case cases[] = {
      {"", "no amount"},
      {" \t\n", "no amount"},
      {"1.1234567890123456789", "CVN has 18 decimals; 19 given"},
      // The length is judged before the characters.
      {"1.abcdefghijklmnopqrs", "CVN has 18 decimals; 19 given"},
      {"1.2.3", "not an amount: 1.2.3"},
      {" 1.5x ", "not an amount:  1.5x "},
      {"1.-5", "not an amount: 1.-5"},
      {"-1", "not a decimal number: -1"},
      {"1e5", "not a decimal number: 1e5"},
      {"+1.5", "not a decimal number: +1"},
      {"1,5", "not a decimal number: 1,5"},
      {"115792089237316195423570985008687907853269984665640564039457.584007913129639936", "amount too large"},
      {"115792089237316195423570985008687907853269984665640564039458", "amount too large"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936",
       "number does not fit 256 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto amount = core::parse_amount(c.text);
    ASSERT_FALSE(amount.has_value());
    EXPECT_EQ(amount.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(amount.error().message, c.message);
  }
}

TEST(ShortHashTest, KeepsFourDigitsEachSide) {
  core::Hash32 zero{};
  // "0x", then the first and last two bytes as hex, joined by an ellipsis: bytes 0xa0 to 0xbf give
  // a0a1 and bebf.
  EXPECT_EQ(core::short_hash(zero), "0x0000\u20260000");
  core::Hash32 counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(0xa0 + i);
  EXPECT_EQ(core::short_hash(counting), "0xa0a1\u2026bebf");
}

TEST(TokenAmountTextTest, AppliesDecimalsOnlyToTheNativeToken) {
  // The zero address takes 18 decimals and the CVN symbol. Any other token shows the raw integer
  // and its address cut to six hex digits and four.
  EXPECT_EQ(core::token_amount_text(core::Address{}, wei("2000000000000000000")), "2 CVN");
  core::Address token;
  token.bytes.fill(0x11);
  EXPECT_EQ(core::token_amount_text(token, wei("2000000000000000000")),
            "2000000000000000000 units of the token at 0x111111\u20261111");
}

}  // namespace
