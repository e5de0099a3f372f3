#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.h"

namespace core {

// Ethereum's recursive length prefix encoding (RLP). Pure functions; thread-safe.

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

}  // namespace core
