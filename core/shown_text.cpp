/*
 * Makes text safe to show by walking it one UTF-8 sequence at a time. append_escaped serves both
 * escape_shown and quote_shown, while shown_json turns only non-ASCII members of the escape set
 * into JSON escapes and leaves ASCII to the JSON writer. is_escaped_when_shown is a binary search
 * over the generated ranges, which must be sorted by first code point. A byte that does not decode
 * is handled alone, so decoding resumes at the next byte.
 */
#include "core/shown_text.h"

#include <algorithm>
#include <cstdint>

#include "core/shown_escapes_table.h"
#include "core/unicode.h"

namespace core {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Writes the low `digits` nibbles, most significant first: 0x1B with 4 digits gives "001b".
void append_hex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

void append_escaped(std::string& out, std::string_view text, bool quoted) {
  out.reserve(out.size() + text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A failed decode uses up a single byte, so a lone 0xC3 shows as "\xc3" and the text after it
    // still decodes.
    const auto decoded = decode_utf8_at(text, pos);
    if (!decoded) {
      out += "\\x";
      append_hex(out, static_cast<std::uint8_t>(text[pos]), 2);
      ++pos;
      continue;
    }
    const char32_t c = decoded->code_point;
    // The backslash is tested first so that every backslash in the output starts an escape. A
    // double quote is escaped only in quoted mode.
    if (c == U'\\') {
      out += "\\\\";
    } else if (quoted && c == U'"') {
      out += "\\\"";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (is_escaped_when_shown(c)) {
      out += c <= 0xFFFF ? "\\u" : "\\U";
      append_hex(out, static_cast<std::uint32_t>(c), c <= 0xFFFF ? 4 : 8);
    } else {
      out.append(text.substr(pos, decoded->length));
    }
    pos += decoded->length;
  }
}

}  // namespace

bool is_escaped_when_shown(char32_t c) {
  const auto& ranges = shown_escapes::kRanges;
  // upper_bound finds the first range that starts after c. c is a member only if a range before
  // that one exists and ends at or after c.
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                      [](char32_t value, const shown_escapes::Range& r) { return value < r.first; });
  return after != ranges.begin() && c <= std::prev(after)->last;
}

std::string escape_shown(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

std::string quote_shown(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string shown_json(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  std::size_t pos = 0;
  while (pos < json_text.size()) {
    const auto decoded = decode_utf8_at(json_text, pos);
    const char32_t c = decoded ? decoded->code_point : 0;
    // Code points below 0x7F are left to the writer's own escapes. A byte that does not decode is
    // copied unchanged.
    if (decoded && c >= 0x7F && is_escaped_when_shown(c)) {
      if (c <= 0xFFFF) {
        out += "\\u";
        append_hex(out, static_cast<std::uint32_t>(c), 4);
      } else {
        // Outside the BMP, JSON needs a UTF-16 surrogate pair. U+E0041 - 0x10000 = 0xD0041, which
        // gives 0xD800 + 0x340 = 0xDB40 and 0xDC00 + 0x41 = 0xDC41.
        const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
        out += "\\u";
        append_hex(out, 0xD800 + (v >> 10), 4);
        out += "\\u";
        append_hex(out, 0xDC00 + (v & 0x3FF), 4);
      }
      pos += decoded->length;
    } else {
      const std::size_t length = decoded ? decoded->length : 1;
      out.append(json_text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

}  // namespace core
