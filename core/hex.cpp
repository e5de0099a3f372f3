/*
 * Converts between bytes and hex text. hex_encode writes prefixed lower-case digits. hex_decode,
 * hex_decode_secret and parse_quantity trim the text, drop one optional prefix and decode digit
 * pairs through the shared nibble table and decode_digits_into. The two decoders differ only in
 * the buffer they fill, so they report the same errors in the same order: odd length first, then
 * the first non-digit in text order. parse_hash, format_quantity and minimal_bytes build on these
 * for fixed-size hashes and minimal quantity text.
 */
#include "core/hex.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/unicode.h"

namespace core {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value of each byte as a hex digit, or -1.
constexpr std::array<std::int8_t, 256> kNibble = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  // Digits map to 0–9 and both cases of a–f map to 10–15; every other byte keeps -1.
  for (int i = 0; i < 10; ++i) table[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(10 + i);
    table[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(10 + i);
  }
  return table;
}();

// The cast to unsigned makes bytes from 0x80 up index entries 128–255 instead of a negative
// position.
std::int8_t nibble(char c) { return kNibble[static_cast<std::uint8_t>(c)]; }

// The byte is shown as the character with its value as code point, so the message stays valid UTF-8.
std::unexpected<Error> not_a_hex_digit(char c) {
  std::string shown;
  append_utf8(shown, static_cast<std::uint8_t>(c));
  return fail(ErrorKind::Input, "not a hex digit: " + shown);
}

std::string_view drop_prefix(std::string_view text) {
  // The prefix is dropped only when at least two bytes are present, so a lone "0" keeps its digit
  // and then fails as odd length.
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  return text;
}

// Decodes an even number of digits into `out` (sized for them), reporting the first non-digit in text
// order. `out` is a plain vector or a wiping buffer.
template <typename Out>
Result<void> decode_digits_into(std::string_view digits, Out& out) {
  // Assumes an even digit count, which the callers check; the high digit is tested before the low
  // one, so the first bad byte in text order is the one reported.
  for (std::size_t i = 0; i < digits.size() / 2; ++i) {
    const std::int8_t high = nibble(digits[2 * i]);
    if (high < 0) return not_a_hex_digit(digits[2 * i]);
    const std::int8_t low = nibble(digits[2 * i + 1]);
    if (low < 0) return not_a_hex_digit(digits[2 * i + 1]);
    out[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return {};
}

Result<Bytes> decode_digits(std::string_view digits) {
  Bytes out(digits.size() / 2);
  if (auto decoded = decode_digits_into(digits, out); !decoded) return std::unexpected(std::move(decoded.error()));
  return out;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  // Filled with '0' so that only the 'x' and the digit pairs need writing; no bytes yields just
  // "0x".
  std::string out(2 + 2 * bytes.size(), '0');
  out[1] = 'x';
  char* p = out.data() + 2;
  for (std::uint8_t b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 0x0F];
  }
  return out;
}

Result<Bytes> hex_decode(std::string_view text) {
  const std::string_view digits = drop_prefix(trim_unicode(text));
  if (digits.size() % 2 != 0) {
    return fail(ErrorKind::Input, fill("hex of odd length ({})", {std::to_string(digits.size())}));
  }
  return decode_digits(digits);
}

Result<Hash32> parse_hash(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Checked after decoding, so an odd-length text reports the decoder's error instead.
  if (bytes->size() != 32) return fail(ErrorKind::Input, "a hash has 32 bytes");
  Hash32 hash{};
  std::ranges::copy(*bytes, hash.begin());
  return hash;
}

Result<platform::SecureBuffer> hex_decode_secret(std::string_view text) {
  const std::string_view digits = drop_prefix(trim_unicode(text));
  if (digits.size() % 2 != 0) {
    return fail(ErrorKind::Input, fill("hex of odd length ({})", {std::to_string(digits.size())}));
  }
  platform::SecureBuffer out(digits.size() / 2);
  if (auto decoded = decode_digits_into(digits, out); !decoded) return std::unexpected(std::move(decoded.error()));
  return out;
}

Result<Bytes> parse_quantity(std::string_view text) {
  const std::string_view digits = drop_prefix(trim_unicode(text));
  if (digits.empty()) return fail(ErrorKind::Input, "empty quantity");
  // Only one prefix is taken off: "0x0x12" and "0xx" are not quantities.
  const auto bad = std::ranges::find_if(digits, [](char c) { return nibble(c) < 0; });
  if (bad != digits.end()) return not_a_hex_digit(*bad);
  if (digits.size() % 2 == 0) return decode_digits(digits);
  std::string padded;
  padded.reserve(digits.size() + 1);
  padded += '0';
  padded += digits;
  // An odd count gets one leading zero: "0x100" reads as "0100" and gives {0x01, 0x00}.
  return decode_digits(padded);
}

std::string format_quantity(std::span<const std::uint8_t> big_endian) {
  const auto first = std::ranges::find_if(big_endian, [](std::uint8_t b) { return b != 0; });
  if (first == big_endian.end()) return "0x0";
  std::string out = hex_encode(big_endian.subspan(static_cast<std::size_t>(first - big_endian.begin())));
  // Drops the first byte's leading zero digit: {0x00, 0x0F} encodes as "0x0f" and becomes "0xf".
  if (*first < 0x10) out.erase(2, 1);
  return out;
}

std::span<const std::uint8_t> minimal_bytes(std::span<const std::uint8_t, 32> big_endian) {
  std::size_t i = 0;
  while (i < big_endian.size() && big_endian[i] == 0) ++i;
  return std::span<const std::uint8_t>(big_endian).subspan(i);
}

}  // namespace core
