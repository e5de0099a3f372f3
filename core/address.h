#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// A 20-byte account address. Compared byte for byte.
struct Address {
  std::array<std::uint8_t, 20> bytes{};

  friend constexpr bool operator==(const Address&, const Address&) = default;
  friend constexpr auto operator<=>(const Address&, const Address&) = default;
};

// "0x" and 40 hex digits in EIP-55 mixed case.
[[nodiscard]] std::string checksum_text(const Address& address);
// Trimmed, optional "0x"/"0X", 40 hex digits; the checksum is tested only when letters mix cases.
// Input "an address has 40 hex digits, not {}", the errors of hex_decode, "an address has 20 bytes,
// not {}", "the address fails its checksum: one character is wrong".
[[nodiscard]] Result<Address> parse_address(std::string_view text);
// "0x", the first six digits, "…" (U+2026) and the last four, of the checksum text.
[[nodiscard]] std::string short_address(const Address& address);

}  // namespace core
