#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// An unsigned 256-bit number: 32 bytes, big-endian. The byte array is the whole state; comparison of the
// bytes from the first is the numeric order. A value type, copied freely.
struct U256 {
  std::array<std::uint8_t, 32> bytes{};

  friend constexpr bool operator==(const U256&, const U256&) = default;
  friend constexpr auto operator<=>(const U256&, const U256&) = default;
};

// The largest value, 2^256 - 1.
[[nodiscard]] constexpr U256 u256_max() {
  U256 v;
  v.bytes.fill(0xff);
  return v;
}

// Decimal digits, trimmed of Unicode white space; leading zeros allowed, no sign.
// Input "not a decimal number: {}" (the text as given), Input "number does not fit 256 bits".
[[nodiscard]] Result<U256> parse_decimal(std::string_view text);
// Decimal without leading zeros; "0" for zero.
[[nodiscard]] std::string to_decimal(const U256& value);
// A hex quantity ("0x" optional, odd digit counts accepted): the errors of parse_quantity, and
// Input "number of {} bytes does not fit 256 bits".
[[nodiscard]] Result<U256> from_quantity(std::string_view text);
// "0x" and lower-case hex without leading zeros; "0x0" for zero.
[[nodiscard]] std::string to_quantity(const U256& value);

[[nodiscard]] U256 from_u64(std::uint64_t value);
// Absent when the value needs more than 64 bits.
[[nodiscard]] std::optional<std::uint64_t> to_u64(const U256& value);
[[nodiscard]] bool is_zero(const U256& value);
// Byte by byte from the most significant: v = v * 256 + byte, each step rounded on its own.
[[nodiscard]] double as_f64(const U256& value);
// From the first non-zero byte to the end; empty for zero. The view points into `value`.
[[nodiscard]] std::span<const std::uint8_t> minimal_bytes(const U256& value);
// Absent when the product needs more than 256 bits.
[[nodiscard]] std::optional<U256> checked_mul_u64(const U256& value, std::uint64_t factor);

struct DivRem {
  U256 quotient;
  std::uint64_t remainder;
};
// REQUIRES: divisor != 0 (a zero divisor stops the program: "division by zero").
[[nodiscard]] DivRem div_rem_u64(const U256& value, std::uint64_t divisor);

// Checked arithmetic for the callers that add and subtract amounts: absent on overflow or underflow.
[[nodiscard]] std::optional<U256> checked_add(const U256& a, const U256& b);
[[nodiscard]] std::optional<U256> checked_sub(const U256& a, const U256& b);
[[nodiscard]] std::optional<U256> checked_mul(const U256& a, const U256& b);
// Wrapping (mod 2^256) forms, for two's complement encodings.
[[nodiscard]] U256 wrapping_add(const U256& a, const U256& b);
[[nodiscard]] U256 wrapping_sub(const U256& a, const U256& b);
// Full 256-bit division. REQUIRES: divisor is not zero.
struct DivRem256 {
  U256 quotient;
  U256 remainder;
};
[[nodiscard]] DivRem256 div_rem(const U256& value, const U256& divisor);

}  // namespace core
