#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/error.h"
#include "platform/secure_buffer.h"

namespace core {

// Hex text of bytes and of quantities (big-endian numbers). Pure functions; thread-safe.

// "0x" and two lower-case digits a byte; "0x" for no bytes.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);
// Trims Unicode white space, drops one "0x"/"0X" prefix, digits of either case.
// Input "hex of odd length ({})", Input "not a hex digit: {}" (the offending byte shown as the character
// U+00XX, in UTF-8).
[[nodiscard]] Result<Bytes> hex_decode(std::string_view text);
// A 32-byte hash given as text: hex_decode's rules and errors, then Input "a hash has 32 bytes".
[[nodiscard]] Result<Hash32> parse_hash(std::string_view text);
// hex_decode for secrets: the same rules and texts, but the bytes never pass through an ordinary buffer,
// not even a partly filled one on a failure path.
[[nodiscard]] Result<platform::SecureBuffer> hex_decode_secret(std::string_view text);
// A quantity's big-endian bytes as written (leading zero bytes kept). Every byte after the trimmed text's
// one optional prefix must be a hex digit; an odd count gets a leading "0".
// Input "empty quantity", and the errors of hex_decode.
[[nodiscard]] Result<Bytes> parse_quantity(std::string_view text);
// "0x" and lower-case hex without leading zeros; "0x0" for zero or no bytes.
[[nodiscard]] std::string format_quantity(std::span<const std::uint8_t> big_endian);
// From the first non-zero byte to the end; empty for zero.
[[nodiscard]] std::span<const std::uint8_t> minimal_bytes(std::span<const std::uint8_t, 32> big_endian);

}  // namespace core
