#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "platform/secure_buffer.h"

namespace core {

using Bytes = std::vector<std::uint8_t>;
using Hash32 = std::array<std::uint8_t, 32>;

// "0x" and two lower-case digits a byte; "0x" for no bytes.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);
// Trims Unicode white space, drops one "0x"/"0X" prefix, digits of either case.
// Input "hex of odd length ({})", Input "not a hex digit: {}" (the offending byte shown as the character
// U+00XX, in UTF-8).
[[nodiscard]] Result<Bytes> hex_decode(std::string_view text);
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

// An RLP item: a byte string or a list of items.
struct RlpItem {
  std::variant<Bytes, std::vector<RlpItem>> value;

  static RlpItem bytes(Bytes b) { return RlpItem{std::move(b)}; }
  static RlpItem bytes(std::span<const std::uint8_t> b) { return RlpItem{Bytes(b.begin(), b.end())}; }
  static RlpItem list(std::vector<RlpItem> items) { return RlpItem{std::move(items)}; }
  // An integer in its minimal big-endian form (zero is the empty string).
  static RlpItem integer(std::uint64_t v);
};
// Appends the encoding of `item` to `out`.
void rlp_append(const RlpItem& item, Bytes& out);
// Appends the encoding of the byte string `bytes` to `out`, as rlp_append of RlpItem::bytes would,
// without building an item.
void rlp_append_bytes(std::span<const std::uint8_t> bytes, Bytes& out);
// Appends a header for a payload of `length` bytes; `base` is 0x80 for byte strings, 0xC0 for lists.
void rlp_header(std::size_t length, std::uint8_t base, Bytes& out);
// The whole encoding of `item`.
[[nodiscard]] Bytes rlp_encode(const RlpItem& item);

// Keccak-256 with Ethereum's padding (0x01 ... 0x80), not SHA3-256.
[[nodiscard]] Hash32 keccak256(std::span<const std::uint8_t> data);
[[nodiscard]] Hash32 keccak256(std::string_view data);
// keccak256 of 0x19 0x01, the domain separator and the struct hash.
[[nodiscard]] Hash32 eip712_digest(const Hash32& domain_separator, const Hash32& struct_hash);

// Whole seconds since 1970-01-01 UTC; 0 for any time at or before it.
[[nodiscard]] std::uint64_t now_unix();

}  // namespace core
