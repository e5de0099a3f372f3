/*
 * Converts 20-byte addresses to and from their hex text with the EIP-55 mixed-case checksum.
 * checksum_text hex-encodes the bytes, hashes the 40 lower-case digits with Keccak-256 and
 * upper-cases each letter whose hash nibble is 8 or more. parse_address trims, drops one prefix,
 * decodes, and only for mixed-case input compares the digits with checksum_text of the result.
 * short_address cuts that checksum text.
 */
#include "core/address.h"

#include <algorithm>

#include "core/hex.h"
#include "core/keccak.h"
#include "core/unicode.h"

namespace core {

std::string checksum_text(const Address& address) {
  std::string text = hex_encode(address.bytes);
  const std::string_view digits = std::string_view(text).substr(2);
  const Hash32 hash = keccak256(digits);
  for (std::size_t i = 0; i < 40; ++i) {
    char& c = text[2 + i];
    // Digit i uses hash byte i / 2: the high nibble for even i, the low one for odd; digit 3 takes
    // the low nibble of byte 1.
    const std::uint8_t nibble = i % 2 == 0 ? hash[i / 2] >> 4 : hash[i / 2] & 0x0F;
    if (c >= 'a' && c <= 'f' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

Result<Address> parse_address(std::string_view text) {
  std::string_view digits = trim_unicode(text);
  // The size > 1 test keeps a lone "0" from being taken for a prefix.
  if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  if (digits.size() != 40) {
    return fail(ErrorKind::Input, fill("an address has 40 hex digits, not {}", {std::to_string(digits.size())}));
  }
  // hex_decode trims and takes off a prefix again, so 40 characters may still decode to fewer bytes.
  auto bytes = hex_decode(digits);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() != 20) {
    return fail(ErrorKind::Input, fill("an address has 20 bytes, not {}", {std::to_string(bytes->size())}));
  }
  Address address;
  std::ranges::copy(*bytes, address.bytes.begin());
  // Only mixed case carries a checksum; all lower or all upper case is accepted as it is.
  const bool has_lower = std::ranges::any_of(digits, [](char c) { return c >= 'a' && c <= 'z'; });
  const bool has_upper = std::ranges::any_of(digits, [](char c) { return c >= 'A' && c <= 'Z'; });
  if (has_lower && has_upper && std::string_view(checksum_text(address)).substr(2) != digits) {
    return fail(ErrorKind::Input, "the address fails its checksum: one character is wrong");
  }
  return address;
}

std::string short_address(const Address& address) {
  const std::string text = checksum_text(address);
  // The first 8 characters are "0x" and six digits; U+2026 takes three UTF-8 bytes, so the result
  // is 15 bytes.
  return text.substr(0, 8) + "\u2026" + text.substr(text.size() - 4);
}

}  // namespace core
