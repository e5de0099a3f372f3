/*
 * Encodes RlpItem trees as RLP. rlp_append writes byte strings through rlp_append_bytes. It
 * encodes a list's elements into a separate payload first, because the list header needs that
 * payload's length. rlp_header writes the short or long length prefix for both kinds.
 */
#include "core/rlp.h"

#include <variant>

namespace core {

RlpItem RlpItem::integer(std::uint64_t v) {
  Bytes b;
  // Walks the eight bytes from the most significant and skips zeros until the first nonzero byte,
  // so 0x0400 gives {0x04, 0x00} and 0 gives the empty string.
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(v >> shift);
    if (byte != 0 || !b.empty()) b.push_back(byte);
  }
  return bytes(std::move(b));
}

void rlp_header(std::size_t length, std::uint8_t base, Bytes& out) {
  if (length < 56) {
    out.push_back(static_cast<std::uint8_t>(base + length));
    return;
  }
  std::uint8_t be[8];
  std::size_t n = 0;
  // n is the number of bytes that length needs. For example, 56 needs one byte, so a string's
  // prefix is 0x80 + 55 + 1 = 0xb8, followed by 0x38.
  for (std::size_t rest = length; rest != 0; rest >>= 8) ++n;
  for (std::size_t i = 0; i < n; ++i) be[i] = static_cast<std::uint8_t>(length >> (8 * (n - 1 - i)));
  out.push_back(static_cast<std::uint8_t>(base + 55 + n));
  out.insert(out.end(), be, be + n);
}

void rlp_append_bytes(std::span<const std::uint8_t> bytes, Bytes& out) {
  if (bytes.size() == 1 && bytes[0] < 0x80) {
    out.push_back(bytes[0]);
    return;
  }
  rlp_header(bytes.size(), 0x80, out);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void rlp_append(const RlpItem& item, Bytes& out) {
  if (const auto* bytes = std::get_if<Bytes>(&item.value)) {
    rlp_append_bytes(*bytes, out);
    return;
  }
  Bytes payload;
  for (const RlpItem& element : std::get<std::vector<RlpItem>>(item.value)) rlp_append(element, payload);
  rlp_header(payload.size(), 0xC0, out);
  out.insert(out.end(), payload.begin(), payload.end());
}

Bytes rlp_encode(const RlpItem& item) {
  Bytes out;
  rlp_append(item, out);
  return out;
}

}  // namespace core
