/*
 * Reads, checks and edits UTF-8 held in byte views: trimming white space, validating, lossy
 * repair, decoding and encoding single code points, and counting or cutting by character. Most of
 * these rest on lead_info and scan_at, which measure the longest prefix of a well-formed sequence
 * at a position. Decoding, validation and lossy repair differ in what they do with an incomplete
 * scan. Returned views point into the input, which must outlive them, and no state is kept between
 * calls.
 */
#include "core/unicode.h"

namespace core {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

std::uint8_t byte_at(std::string_view text, std::size_t pos) { return static_cast<std::uint8_t>(text[pos]); }

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// The well-formed sequences of the Unicode standard (its table of well-formed UTF-8 byte sequences): the
// length a lead byte announces and the range its second byte must lie in. Later bytes are 80..BF.
struct LeadInfo {
  // Zero marks bytes 80..C1 and F5..FF; C0 and C1 could only start overlong two-byte forms.
  std::size_t length;  // 0: never a lead byte
  std::uint8_t second_min;
  std::uint8_t second_max;
};

// The narrowed second-byte ranges are what reject the ill-formed three- and four-byte forms. E0
// needs A0..BF because E0 80..9F would encode below U+0800. ED stops at 9F to stay below the
// surrogates. F0 needs 90 or more to reach U+10000, and F4 stops at 8F to stay within U+10FFFF.
LeadInfo lead_info(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from `pos` belong to the longest prefix of a well-formed sequence, and whether that
// prefix is a whole sequence. At least one byte is always consumed.
struct Scan {
  std::size_t length;
  bool complete;
};

// The length of an incomplete scan is what utf8_lossy replaces as one unit. For example, "E2 82"
// at the end gives {2, false}, one replacement. "ED A0 80" fails at its second byte with {1,
// false}, and then A0 and 80 each scan as non-lead bytes, giving three replacements.
Scan scan_at(std::string_view text, std::size_t pos) {
  const LeadInfo info = lead_info(byte_at(text, pos));
  if (info.length == 0) return {1, false};
  if (info.length == 1) return {1, true};
  std::size_t n = 1;
  if (pos + n >= text.size()) return {n, false};
  const std::uint8_t second = byte_at(text, pos + n);
  if (second < info.second_min || second > info.second_max) return {n, false};
  ++n;
  while (n < info.length) {
    if (pos + n >= text.size() || !is_continuation(byte_at(text, pos + n))) return {n, false};
    ++n;
  }
  return {n, true};
}

// Requires `length` from a complete scan. The mask keeps the payload bits of the lead, and each
// continuation adds six bits. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
char32_t code_point_of(std::string_view text, std::size_t pos, std::size_t length) {
  const std::uint8_t lead = byte_at(text, pos);
  if (length == 1) return lead;
  static constexpr std::uint8_t kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t cp = lead & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte_at(text, pos + i) & 0x3Fu);
  return cp;
}

bool is_ascii_space(std::uint8_t b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

}  // namespace

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// A position inside a character fails, because a continuation byte is never a lead.
std::optional<DecodedChar> decode_utf8_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const Scan scan = scan_at(text, pos);
  if (!scan.complete) return std::nullopt;
  return DecodedChar{code_point_of(text, pos, scan.length), scan.length};
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::uint8_t b = byte_at(text, begin);
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      ++begin;
      continue;
    }
    const auto c = decode_utf8_at(text, begin);
    if (!c || !is_unicode_space(c->code_point)) break;
    begin += c->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::uint8_t b = byte_at(text, end - 1);
    if (b < 0x80) {
      if (!is_ascii_space(b)) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last character; it must end exactly at `end`.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(byte_at(text, start)) && end - start < 4) --start;
    // The walk back crosses at most three continuation bytes and never into the trimmed front. If
    // it stops on a byte that cannot lead, or on a sequence that ends short of `end`, such as a
    // truncated " E2 80", the bytes are kept and trimming stops.
    const auto c = decode_utf8_at(text, start);
    if (!c || start + c->length != end || !is_unicode_space(c->code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (byte_at(text, pos) < 0x80) {
      ++pos;
      continue;
    }
    const Scan scan = scan_at(text, pos);
    if (!scan.complete) return false;
    pos += scan.length;
  }
  return true;
}

// Advancing by the scan length replaces an incomplete prefix once as a whole, then rescans the
// byte that broke it. For example, F1 80 80 E1 80 C2 b yields three replacements: F1 80 80 stops
// at E1, E1 80 stops at C2, and C2 stops at b.
std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Scan scan = scan_at(text, pos);
    if (scan.complete) {
      out.append(text.substr(pos, scan.length));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += scan.length;
  }
  return out;
}

std::size_t encode_utf8(char32_t c, char* out) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;  // neither has a UTF-8 form
  std::size_t at = 0;
  const auto put = [&](char32_t bits) { out[at++] = static_cast<char>(static_cast<std::uint8_t>(bits)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
  return at;
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encode_utf8(c, bytes));
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if (!is_continuation(static_cast<std::uint8_t>(c))) ++n;
  }
  return n;
}

// Stops after `count` characters or at the first byte that does not start a well-formed sequence;
// a larger count returns the whole well-formed prefix.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) {
    const auto decoded = decode_utf8_at(text, end);
    if (!decoded) break;
    end += decoded->length;
  }
  return text.substr(0, end);
}

}  // namespace core
