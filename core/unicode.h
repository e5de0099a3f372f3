#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// `text` without the characters of the Unicode White_Space property at either end (tab, line feed,
// vertical tab, form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Bytes that are not valid UTF-8 are never trimmed.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

// True when `code_point` has the Unicode White_Space property.
[[nodiscard]] bool is_unicode_space(char32_t code_point);

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (maximal subparts, as the Unicode
// standard recommends).
[[nodiscard]] std::string utf8_lossy(std::string_view text);

// The code point that starts at `text[pos]` and its length in bytes; nullopt when the bytes there are not
// a well-formed UTF-8 sequence.
struct DecodedChar {
  char32_t code_point;
  std::size_t length;
};
[[nodiscard]] std::optional<DecodedChar> decode_utf8_at(std::string_view text, std::size_t pos);

// Writes the UTF-8 encoding of `code_point` (U+FFFD for a surrogate or a value past U+10FFFF) to `out`,
// which has room for 4 bytes, and returns its length.
std::size_t encode_utf8(char32_t code_point, char* out);

// Appends the UTF-8 encoding of `code_point`, as encode_utf8 writes it.
void append_utf8(std::string& out, char32_t code_point);

// The number of Unicode scalar values in well-formed UTF-8 `text`.
[[nodiscard]] std::size_t count_chars(std::string_view text);

// The first `count` Unicode scalar values of `text`, never cut inside one; ends before a byte that is not
// well-formed UTF-8, so the result is always well-formed.
[[nodiscard]] std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace core
