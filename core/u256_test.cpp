/*
 * Checks the U256 text conversions, the u64 and float conversions, minimal bytes, the checked,
 * wrapping and u64 multiplications, and both divisions. Most expectations are written as hex
 * quantities and compared through to_quantity or hex_value. Those two conversions are therefore
 * checked first in QuantityTest against small known values. The helpers hex_value and power_of_two
 * build the operands.
 */
#include "core/u256.h"

#include <gtest/gtest.h>

#include "core/hex.h"

namespace {

using core::U256;

constexpr std::string_view kMaxDecimal =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";  // 2^256 - 1

// A failed parse marks the test failed but returns zero, so the caller's own checks still run
// instead of the test stopping here.
U256 hex_value(std::string_view quantity) {
  auto v = core::from_quantity(quantity);
  EXPECT_TRUE(v.has_value()) << quantity;
  return v.value_or(U256{});
}

// Bytes are big-endian, so bit e sits in byte 31 - e / 8 at bit e % 8. For example, e = 64 sets
// byte 23 to 0x01, and e = 255 sets byte 0 to 0x80. The exponent must lie in 0..255.
U256 power_of_two(int exponent) {
  U256 v;
  v.bytes[static_cast<std::size_t>(31 - exponent / 8)] = static_cast<std::uint8_t>(1u << (exponent % 8));
  return v;
}

TEST(ParseDecimalTest, AcceptsTrimmedDigits) {
  struct Case {
    std::string_view input, quantity;
  };
  // Overflow cannot be judged by digit count. The 79-digit case with a leading zero fits, and so
  // does 1e77 + 3, which has as many digits as 2^256 - 1 but is smaller.
  const Case cases[] = {
      {"0", "0x0"},
      {" 42 ", "0x2a"},
      {"007", "0x7"},
      {"\t1000000000000000000\n", "0xde0b6b3a7640000"},
      {"\xe3\x80\x80" "5" "\xc2\xa0", "0x5"},  // U+3000 and U+00A0 are trimmed too
      {kMaxDecimal, "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
      {"0115792089237316195423570985008687907853269984665640564039457584007913129639935",
       "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},  // a leading zero never overflows
      {"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000001", "0x1"},
      {"100000000000000000000000000000000000000000000000000000000000000000000000000003",
       "0xdd15fe86affad91249ef0eb713f39ebeaa987b6e6fd2a0000000000000000003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto v = core::parse_decimal(c.input);
    ASSERT_TRUE(v.has_value()) << core::error_text(v.error());
    EXPECT_EQ(core::to_quantity(*v), c.quantity);
  }
}

TEST(ParseDecimalTest, RefusesWhatIsNotDigits) {
  // Each input is empty or only white space, or it holds a sign, separator, exponent, prefix,
  // inner space, point or a character that is not an ASCII digit.
  const std::string_view cases[] = {"", "   ", "+1", "-1", "1_000", "1e3", "0x10", "4 2", "1.5", "\xd9\xa1"};
  for (std::string_view input : cases) {
    SCOPED_TRACE(input);
    const auto v = core::parse_decimal(input);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(v.error().message, "not a decimal number: " + std::string(input));  // untrimmed
  }
}

TEST(ParseDecimalTest, RefusesValuesAbove256Bits) {
  const std::string_view cases[] = {
      "115792089237316195423570985008687907853269984665640564039457584007913129639936",   // 2^256
      "115792089237316195423570985008687907853269984665640564039457584007913129639940",
      "1157920892373161954235709850086879078532699846656405640394575840079131296399350",  // ten times
  };
  // The inputs pass the limit by 1, by 5 and by a whole extra digit.
  for (std::string_view input : cases) {
    const auto v = core::parse_decimal(input);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message, "number does not fit 256 bits");
  }
}

TEST(ToDecimalTest, WritesDigitsWithoutLeadingZeros) {
  EXPECT_EQ(core::to_decimal(U256{}), "0");
  EXPECT_EQ(core::to_decimal(core::from_u64(7)), "7");
  // 10^19 and, on the next line, 2^64 - 1 are the largest power of ten and the largest value a u64
  // holds; both have 20 digits.
  EXPECT_EQ(core::to_decimal(core::from_u64(10'000'000'000'000'000'000u)), "10000000000000000000");
  EXPECT_EQ(core::to_decimal(core::from_u64(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(core::to_decimal(core::u256_max()), kMaxDecimal);
  EXPECT_EQ(core::to_decimal(hex_value("0xdd15fe86affad91249ef0eb713f39ebeaa987b6e6fd2a0000000000000000003")),
            "100000000000000000000000000000000000000000000000000000000000000000000000000003");
}

TEST(QuantityTest, ReadsAndWritesHexQuantities) {
  EXPECT_EQ(core::to_quantity(U256{}), "0x0");
  EXPECT_EQ(core::to_quantity(core::from_u64(255)), "0xff");
  EXPECT_EQ(core::to_quantity(core::from_u64(256)), "0x100");
  EXPECT_EQ(hex_value("0x1"), core::from_u64(1));
  EXPECT_EQ(hex_value("0X00ff"), core::from_u64(255));
  EXPECT_EQ(hex_value("0x" + std::string(64, 'f')), core::u256_max());
  EXPECT_EQ(hex_value("0x" + std::string(64, '0')), U256{});

  struct Case {
    std::string input, message;
  };
  // The byte count is the digit count halved and rounded up, taken before the value is looked at.
  // So 66 zeros are 33 bytes, and "1" plus 64 zeros is 65 digits, also 33 bytes.
  const Case failures[] = {
      {"0x", "empty quantity"},
      {"0x" + std::string(66, '0'), "number of 33 bytes does not fit 256 bits"},  // leading zeros count
      {"0x1" + std::string(64, '0'), "number of 33 bytes does not fit 256 bits"},
      {"0xg", "not a hex digit: g"},
  };
  for (const Case& c : failures) {
    const auto v = core::from_quantity(c.input);
    ASSERT_FALSE(v.has_value()) << c.input;
    EXPECT_EQ(v.error().kind, core::ErrorKind::Input);
    EXPECT_EQ(v.error().message, c.message);
  }
}

TEST(U256Test, ConvertsToAndFromU64) {
  EXPECT_EQ(core::to_u64(core::from_u64(UINT64_MAX)), UINT64_MAX);
  EXPECT_EQ(core::to_u64(core::from_u64(0)), 0u);
  // 2^64 needs bit 64, one past what a u64 holds.
  EXPECT_EQ(core::to_u64(power_of_two(64)), std::nullopt);
  EXPECT_EQ(core::to_u64(power_of_two(255)), std::nullopt);
  EXPECT_TRUE(core::is_zero(U256{}));
  EXPECT_FALSE(core::is_zero(power_of_two(255)));
  EXPECT_LT(core::from_u64(UINT64_MAX), power_of_two(64));  // byte order is numeric order
}

TEST(U256Test, AsF64RoundsEachStepOnItsOwn) {
  EXPECT_EQ(core::as_f64(U256{}), 0.0);
  // Every partial value before the last step is below 2^53, and 1e18 itself is a double, so no
  // step rounds and the result is exact.
  EXPECT_EQ(core::as_f64(core::from_u64(1'000'000'000'000'000'000u)), 1e18);
  // The 256 one-bits round up to exactly 2^256, which a double holds.
  EXPECT_EQ(core::as_f64(core::u256_max()), 0x1p256);
  // Correct rounding would give ...e7bp+199; the byte-by-byte steps (reproduced in Python) give ...e7ap+199.
  EXPECT_EQ(core::as_f64(hex_value("0x93d8f33418f3d4e7115804f92283868a29678a5aa33b6fe507")), 0x1.27b1e66831e7ap+199);
}

TEST(U256Test, MinimalBytesDropLeadingZeros) {
  const U256 zero;
  // Zero yields an empty view, not a single zero byte.
  EXPECT_TRUE(core::minimal_bytes(zero).empty());
  const U256 one = core::from_u64(1);
  ASSERT_EQ(core::minimal_bytes(one).size(), 1u);
  EXPECT_EQ(core::minimal_bytes(one)[0], 0x01);
  EXPECT_EQ(core::minimal_bytes(core::u256_max()).size(), 32u);
  EXPECT_EQ(core::minimal_bytes(core::from_u64(0x0100)).size(), 2u);
}

TEST(U256Test, CheckedMulU64ReportsOverflow) {
  // 2^255 * 2 = 2^256 needs one bit too many.
  EXPECT_EQ(core::checked_mul_u64(power_of_two(255), 2), std::nullopt);
  EXPECT_EQ(core::checked_mul_u64(power_of_two(255), 1), power_of_two(255));
  EXPECT_EQ(core::checked_mul_u64(core::u256_max(), 0), U256{});
  EXPECT_EQ(core::checked_mul_u64(core::from_u64(1'000'000'000), 21000), core::from_u64(21'000'000'000'000));
  // 2^192 * (2^64 - 1) = 2^256 - 2^192 fits exactly and fills the top 64 bits with ones.
  EXPECT_EQ(core::checked_mul_u64(power_of_two(192), UINT64_MAX),
            hex_value("0xffffffffffffffff000000000000000000000000000000000000000000000000"));
  EXPECT_EQ(core::checked_mul_u64(hex_value("0x1234567890abcdef1234567890abcdef1234567890abcdef1234567890abcdef"),
                                  UINT64_MAX),
            std::nullopt);
}

TEST(U256Test, DivRemU64) {
  const core::DivRem r = core::div_rem_u64(core::from_u64(1'000'000'000'000'000'005), 10);
  EXPECT_EQ(r.quotient, core::from_u64(100'000'000'000'000'000));
  EXPECT_EQ(r.remainder, 5u);
  // 2^256 - 1 = (2^64 - 1)(2^192 + 2^128 + 2^64 + 1). The quotient is therefore that sum, a one in
  // each 64-bit word, with no remainder.
  const core::DivRem max = core::div_rem_u64(core::u256_max(), UINT64_MAX);
  EXPECT_EQ(max.quotient, hex_value("0x1000000000000000100000000000000010000000000000001"));
  EXPECT_EQ(max.remainder, 0u);
}

// EXPECT_EXIT runs each call in a child process and requires it to exit with code 101 and print
// "division by zero" to standard error. Both division forms stop the same way.
TEST(U256DeathTest, ZeroDivisorStopsTheProgram) {
  EXPECT_EXIT((void)core::div_rem_u64(core::from_u64(1), 0), testing::ExitedWithCode(101), "division by zero");
  EXPECT_EXIT((void)core::div_rem(core::from_u64(1), U256{}), testing::ExitedWithCode(101), "division by zero");
}

TEST(U256Test, CheckedAndWrappingArithmetic) {
  const U256 max = core::u256_max();
  const U256 one = core::from_u64(1);
  EXPECT_EQ(core::checked_add(max, one), std::nullopt);
  // This addition carries out of the low 64 bits, and the subtraction two lines below borrows back
  // across the same boundary.
  EXPECT_EQ(core::checked_add(core::from_u64(UINT64_MAX), one), power_of_two(64));
  EXPECT_EQ(core::checked_sub(U256{}, one), std::nullopt);
  EXPECT_EQ(core::checked_sub(power_of_two(64), one), core::from_u64(UINT64_MAX));
  EXPECT_EQ(core::wrapping_add(max, one), U256{});
  EXPECT_EQ(core::wrapping_sub(U256{}, one), max);

  // Products from Python.
  const U256 a = hex_value("0x1234567890abcdef1234567890abcdef1234567890abcdef1234567890abcdef");
  const U256 b = hex_value("0xfedcba0987654321fedcba0987654321");
  EXPECT_EQ(core::checked_mul(a, b), std::nullopt);
  // 2^128 * 2^127 = 2^255 is the largest power of two that fits; doubling a factor gives 2^256,
  // which does not.
  EXPECT_EQ(core::checked_mul(power_of_two(128), power_of_two(127)), power_of_two(255));
  EXPECT_EQ(core::checked_mul(power_of_two(128), power_of_two(128)), std::nullopt);
  EXPECT_EQ(core::checked_mul(max, one), max);
  EXPECT_EQ(core::checked_mul(max, core::from_u64(2)), std::nullopt);
  EXPECT_EQ(core::checked_mul(b, b), hex_value("0xfdbabf7b303f805cca74202338234af79bb801d4df8814dccefea12cd7a44a41"));
  EXPECT_EQ(core::checked_mul(hex_value("0x1234567890abcdef1234567890abcdef"), b),
            hex_value("0x121fa000a3723a57e68984312c3a8d7e96b428606e1e6bf5c24a442fe55618cf"));
}

TEST(U256Test, FullDivision) {
  struct Case {
    std::string_view value, divisor, quotient, remainder;
  };
  // Expected values from Python's integer division.
  const Case cases[] = {
      {"0x1234567890abcdef1234567890abcdef1234567890abcdef1234567890abcdef", "0xfedcba0987654321fedcba09876543211",
       "0x1249249c805663c40aa756c82221daf", "0xc4ecf33954c5ec2ccc8ec10db2fa750"},
      {"0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "0x8000000000000000000000000000000000000000000000000000000000003039", "0x1",
       "0x7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffcfc6"},
      {"0x64", "0x7", "0xe", "0x2"},
      {"0x5", "0x10000000000000000", "0x0", "0x5"},
  };
  // The cases cover a 132-bit divisor and a divisor just above 2^255, where the quotient is 1 and
  // the remainder is value minus divisor. They also cover 100 / 7 = 14 remainder 2, and a divisor
  // of 2^64 that exceeds the value, giving quotient 0 with the value as remainder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const core::DivRem256 r = core::div_rem(hex_value(c.value), hex_value(c.divisor));
    EXPECT_EQ(core::to_quantity(r.quotient), c.quotient);
    EXPECT_EQ(core::to_quantity(r.remainder), c.remainder);
  }
}

}  // namespace
