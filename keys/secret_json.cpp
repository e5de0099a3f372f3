/*
 * Turns a Secret (a kind and its text) into compact JSON and reads it back with a strict
 * hand-written reader. secret_plaintext writes the object form with kind first; parse_secret runs
 * a fresh SecretReader over the bytes, which accepts either an object with fields `kind` and
 * `text` in any order or a two-element array [kind, text], followed by nothing but white space.
 * Other values met on the way are parsed for syntax and described by type so an error can name
 * what was found, and every error carries the line and byte column where reading stopped.
 */
#include "keys/secret_json.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "core/json_escape.h"
#include "core/json_record.h"
#include "core/unicode.h"

namespace keys {

using core::append_json_escaped;
using core::Error;
using core::fail_json;
using core::float_text;
using core::is_valid_utf8;
using core::Result;
using core::utf8_lossy;

namespace {

// Deepest nesting allowed in a skipped value: skip_container refuses a container at depth 128 or
// more, so 128 nested brackets pass and the 129th gives "recursion limit exceeded", bounding the
// recursion of describe_value and skip_container.
constexpr std::size_t kMaxDepth = 128;

// Writes one code point as UTF-8 straight into the wiping buffer; callers give at most U+10FFFF
// and never a surrogate. Example: U+00E9 takes the two-byte branch, 0xC0 | (0xE9 >> 6) = 0xC3,
// then 0x80 | (0xE9 & 0x3F) = 0xA9.
void append_utf8_secure(platform::SecureBuffer& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  }
}

// A small strict JSON reader over the plaintext, just big enough for the Secret record: every string it
// decodes goes into a wiping buffer. Positions are 1-based line and column (in bytes) of the byte at fault.
class SecretReader {
 public:
  // Keeps only a view of the bytes, so they must outlive the reader.
  explicit SecretReader(std::span<const std::uint8_t> in) : in_(in) {}

  // One Secret and then only white space; any other byte after it gives "trailing characters" at
  // that byte.
  Result<Secret> read_document() {
    auto secret = read_secret();
    if (!secret) return secret;
    skip_ws();
    if (!at_end()) return error_at_next("trailing characters");
    return secret;
  }

 private:
  bool at_end() const { return pos_ >= in_.size(); }
  std::uint8_t peek() const { return in_[pos_]; }
  // Keeps line_ and column_ on the byte just consumed: a newline starts the next line at column 0,
  // so its first byte will be column 1.
  void consume() {
    if (in_[pos_++] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
  }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) consume();
  }
  // A fault at the last byte read.
  std::unexpected<Error> error_here(std::string message) const { return fail_json(std::move(message), line_, column_); }
  // A fault at the next, unread byte.
  std::unexpected<Error> error_at_next(std::string message) const {
    // With nothing left there is no next byte, so the last one read is named.
    if (at_end()) return fail_json(std::move(message), line_, column_);
    return fail_json(std::move(message), line_, column_ + 1);
  }

  // Skips white space before `c`; `what` only words the EOF message, while a wrong byte is
  // reported at that byte.
  Result<void> expect(std::uint8_t c, std::string_view what) {
    skip_ws();
    if (at_end()) return error_here("EOF while parsing " + std::string(what));
    if (peek() != c) return error_at_next("expected `" + std::string(1, static_cast<char>(c)) + "`");
    consume();
    return {};
  }

  Result<Secret> read_secret() {
    skip_ws();
    if (at_end()) return error_here("EOF while parsing a value");
    if (peek() == '{') return read_secret_object();
    if (peek() == '[') return read_secret_array();
    // Anything else is read to its end and named, e.g. `true` gives "invalid type: boolean `true`,
    // expected struct Secret" at its last byte.
    auto found = describe_value(0);
    if (!found) return std::unexpected(std::move(found.error()));
    return error_here("invalid type: " + *found + ", expected struct Secret");
  }

  // Object form: both fields are required and may come in either order; other keys have their
  // values checked for syntax and dropped. An empty object fails with "missing field `kind`".
  Result<Secret> read_secret_object() {
    consume();  // '{'
    std::optional<SecretKind> kind;
    std::optional<platform::SecureBuffer> text;
    skip_ws();
    if (!at_end() && peek() == '}') {
      consume();
    } else {
      for (;;) {
        skip_ws();
        if (at_end()) return error_here("EOF while parsing an object");
        if (peek() != '"') return error_at_next("key must be a string");
        auto name = read_string();
        if (!name) return std::unexpected(std::move(name.error()));
        // Duplicates are caught right after the key, before its colon, so the position is the
        // key's closing quote.
        if (name->view() == "kind" && kind) return error_here("duplicate field `kind`");
        if (name->view() == "text" && text) return error_here("duplicate field `text`");
        if (auto colon = expect(':', "an object"); !colon) return std::unexpected(std::move(colon.error()));
        if (name->view() == "kind") {
          auto read = read_kind();
          if (!read) return std::unexpected(std::move(read.error()));
          kind = *read;
        } else if (name->view() == "text") {
          auto read = read_text();
          if (!read) return std::unexpected(std::move(read.error()));
          text = std::move(*read);
        } else if (auto skipped = describe_value(0); !skipped) {
          return std::unexpected(std::move(skipped.error()));
        }
        skip_ws();
        if (at_end()) return error_here("EOF while parsing an object");
        if (peek() == '}') {
          consume();
          break;
        }
        if (peek() != ',') return error_at_next("expected `,` or `}`");
        consume();
      }
    }
    // With both fields missing, `kind` is the one reported.
    if (!kind) return error_here("missing field `kind`");
    if (!text) return error_here("missing field `text`");
    return Secret{*kind, std::move(*text)};
  }

  // Array form, exactly [kind, text]: zero or one element gives "invalid length", while after a
  // third comma a `]` gives "trailing comma" and anything else "trailing characters", both at the
  // first byte after the comma and any white space.
  Result<Secret> read_secret_array() {
    consume();  // '['
    static constexpr std::string_view kExpected = ", expected struct Secret with 2 elements";
    skip_ws();
    if (!at_end() && peek() == ']') {
      consume();
      return error_here("invalid length 0" + std::string(kExpected));
    }
    auto kind = read_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    skip_ws();
    if (at_end()) return error_here("EOF while parsing a list");
    if (peek() == ']') {
      consume();
      return error_here("invalid length 1" + std::string(kExpected));
    }
    if (peek() != ',') return error_at_next("expected `,` or `]`");
    consume();
    auto text = read_text();
    if (!text) return std::unexpected(std::move(text.error()));
    skip_ws();
    if (at_end()) return error_here("EOF while parsing a list");
    if (peek() == ',') {
      consume();
      skip_ws();
      if (!at_end() && peek() == ']') return error_at_next("trailing comma");
      return error_at_next("trailing characters");
    }
    if (peek() != ']') return error_at_next("expected `,` or `]`");
    consume();
    return Secret{*kind, std::move(*text)};
  }

  // Matches the decoded name exactly and case-sensitively, so "Phrase" or "key " is an unknown
  // variant.
  Result<SecretKind> variant(const platform::SecureBuffer& name) const {
    if (name.view() == "phrase") return SecretKind::Phrase;
    if (name.view() == "key") return SecretKind::Key;
    std::string shown(utf8_lossy(name.view()));
    return error_here("unknown variant `" + shown + "`, expected `phrase` or `key`");
  }

  // "phrase", "key", or the one-member object naming the variant with a null value.
  Result<SecretKind> read_kind() {
    skip_ws();
    if (at_end()) return error_here("EOF while parsing a value");
    if (peek() == '"') {
      auto name = read_string();
      if (!name) return std::unexpected(std::move(name.error()));
      return variant(*name);
    }
    if (peek() != '{') {
      auto found = describe_value(0);
      if (!found) return std::unexpected(std::move(found.error()));
      return error_here("invalid type: " + *found + ", expected string or map");
    }
    consume();
    skip_ws();
    if (at_end()) return error_here("EOF while parsing an object");
    if (peek() == '}') {
      consume();
      return error_here("invalid value: map, expected map with a single key");
    }
    if (peek() != '"') return error_at_next("key must be a string");
    auto name = read_string();
    if (!name) return std::unexpected(std::move(name.error()));
    // The name is judged before the colon is read, so {"other":…} fails as an unknown variant;
    // after it the value must be null and the next byte `}`, so a second key fails at its comma.
    auto kind = variant(*name);
    if (!kind) return kind;
    if (auto colon = expect(':', "an object"); !colon) return std::unexpected(std::move(colon.error()));
    skip_ws();
    auto found = describe_value(0);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found != "unit value") return error_here("invalid type: " + *found + ", expected unit variant");
    skip_ws();
    if (at_end()) return error_here("EOF while parsing an object");
    if (peek() != '}') return error_at_next("invalid value: map, expected map with a single key");
    consume();
    return kind;
  }

  // Only a string is taken, e.g. "text": null fails with "invalid type: unit value, expected a
  // string".
  Result<platform::SecureBuffer> read_text() {
    skip_ws();
    if (at_end()) return error_here("EOF while parsing a value");
    if (peek() == '"') return read_string();
    auto found = describe_value(0);
    if (!found) return std::unexpected(std::move(found.error()));
    return error_here("invalid type: " + *found + ", expected a string");
  }

  // Exactly four hex digits of either case, most significant first: "00e9" gives 0, 0, 14, 9 and
  // so 0x00E9. A non-hex byte fails at that byte.
  Result<unsigned> read_hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return error_here("EOF while parsing a string");
      const std::uint8_t c = peek();
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10U;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10U;
      } else {
        return error_at_next("invalid escape");
      }
      consume();
      value = value << 4 | digit;
    }
    return value;
  }

  // REQUIRES: the next byte is '"'.
  Result<platform::SecureBuffer> read_string() {
    consume();
    platform::SecureBuffer out;
    for (;;) {
      if (at_end()) return error_here("EOF while parsing a string");
      const std::uint8_t c = peek();
      if (c == '"') {
        consume();
        break;
      }
      // Raw bytes below 0x20 must be escaped; bytes of 0x80 and up are copied as they come and
      // checked as UTF-8 once the string ends.
      if (c < 0x20) return error_at_next("control character (\\u0000-\\u001F) found while parsing a string");
      consume();
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) return error_here("EOF while parsing a string");
      const std::uint8_t e = peek();
      consume();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto unit = read_hex4();
          if (!unit) return std::unexpected(std::move(unit.error()));
          char32_t code = *unit;
          if (code >= 0xDC00 && code <= 0xDFFF) return error_here("lone trailing surrogate in hex escape");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (in_.size() - pos_ < 2 || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
              return error_here("lone leading surrogate in hex escape");
            }
            consume();
            consume();
            auto low = read_hex4();
            if (!low) return std::unexpected(std::move(low.error()));
            if (*low < 0xDC00 || *low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8_secure(out, code);
          break;
        }
        default:
          return error_here("invalid escape");
      }
    }
    // Escapes always yield valid UTF-8, so only raw bytes can make this fail; the position is the
    // closing quote.
    if (!is_valid_utf8(out.view())) return error_here("invalid unicode code point");
    return out;
  }

  // Matches `word` byte by byte: "nul" at the end fails as EOF, "nux" fails at the x with
  // "expected ident".
  Result<bool> read_literal(std::string_view word) {
    for (const char c : word) {
      if (at_end()) return error_here("EOF while parsing a value");
      if (peek() != static_cast<std::uint8_t>(c)) return error_at_next("expected ident");
      consume();
    }
    return true;
  }

  // Reads a number and describes it as the record readers do: "integer `{}`" as written, or
  // "floating point `{}`".
  Result<std::string> read_number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      std::size_t n = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') {
        consume();
        ++n;
      }
      return n;
    };
    bool integer = true;
    if (peek() == '-') consume();
    if (at_end()) return error_here("EOF while parsing a value");
    // JSON number grammar: optional minus, then a lone 0 or a run of digits, then an optional
    // fraction and exponent, each needing at least one digit. A leading 0 ends the integer part,
    // so "01" stops after the 0 and the caller meets the 1.
    if (peek() == '0') {
      consume();
    } else if (digits() == 0) {
      return error_at_next("invalid number");
    }
    if (!at_end() && peek() == '.') {
      consume();
      integer = false;
      if (digits() == 0) return error_at_next("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      consume();
      integer = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) consume();
      if (digits() == 0) return error_at_next("invalid number");
    }
    const std::string text(reinterpret_cast<const char*>(in_.data() + start), pos_ - start);
    if (integer) {
      // Integers beyond -2^63 .. 2^64-1 count as floating point.
      const bool negative = text[0] == '-';
      const std::string_view magnitude = std::string_view(text).substr(negative ? 1 : 0);
      const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
      // Equal-length decimal strings compare like their values, so "18446744073709551616" (2^64)
      // has the limit's length but sorts after it and becomes floating point; "-0" stays integer
      // `-0`.
      const bool fits = magnitude.size() < limit.size() || (magnitude.size() == limit.size() && magnitude <= limit);
      if (fits) return "integer `" + text + "`";
    }
    // Fractions, exponents and out-of-range integers are named by the value strtod reads, as
    // float_text formats it.
    return "floating point `" + float_text(std::strtod(text.c_str(), nullptr)) + "`";
  }

  // Reads any value (checking its syntax) and says what it was, as the type errors show it. Strings are
  // read into a wiping buffer and described without their contents.
  Result<std::string> describe_value(std::size_t depth) {
    skip_ws();
    if (at_end()) return error_here("EOF while parsing a value");
    // Dispatch is on the first byte: n, t, f, quote, bracket or brace, minus or digit; anything
    // else is "expected value", e.g. a `]` right after a comma.
    switch (peek()) {
      case 'n': {
        auto ok = read_literal("null");
        if (!ok) return std::unexpected(std::move(ok.error()));
        return std::string("unit value");
      }
      case 't':
      case 'f': {
        const bool value = peek() == 't';
        auto ok = read_literal(value ? "true" : "false");
        if (!ok) return std::unexpected(std::move(ok.error()));
        return std::string(value ? "boolean `true`" : "boolean `false`");
      }
      case '"': {
        auto skipped = read_string();
        if (!skipped) return std::unexpected(std::move(skipped.error()));
        return std::string("string");
      }
      case '[':
      case '{':
        return skip_container(depth);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number();
        return error_at_next("expected value");
    }
  }

  // Walks one array or object, each member through describe_value one level deeper; a comma must
  // be followed by another member, so [1,] fails at `]` with "expected value" and {"a":1,} with
  // "key must be a string". An inner error is passed up as it is.
  Result<std::string> skip_container(std::size_t depth) {
    if (depth + 1 > kMaxDepth) return error_at_next("recursion limit exceeded");
    const bool object = peek() == '{';
    const std::uint8_t close = object ? '}' : ']';
    consume();
    skip_ws();
    if (!at_end() && peek() == close) {
      consume();
      return std::string(object ? "map" : "sequence");
    }
    for (;;) {
      skip_ws();
      if (object) {
        if (at_end()) return error_here("EOF while parsing an object");
        if (peek() != '"') return error_at_next("key must be a string");
        auto name = read_string();
        if (!name) return std::unexpected(std::move(name.error()));
        if (auto colon = expect(':', "an object"); !colon) return std::unexpected(std::move(colon.error()));
      }
      auto inner = describe_value(depth + 1);
      if (!inner) return inner;
      skip_ws();
      if (at_end()) return error_here(object ? "EOF while parsing an object" : "EOF while parsing a list");
      if (peek() == close) {
        consume();
        return std::string(object ? "map" : "sequence");
      }
      if (peek() != ',') return error_at_next(object ? "expected `,` or `}`" : "expected `,` or `]`");
      consume();
    }
  }

  // The bytes read; pos_ is the index of the next unread one.
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  // Column of the last consumed byte on line_, 0 before any.
  std::size_t column_ = 0;
};

}  // namespace

// Writes the object form with no white space and kind first; the fixed punctuation and field names
// come to 21 bytes plus the kind's name, within the 32 extra bytes reserved.
platform::SecureBuffer secret_plaintext(const Secret& secret) {
  platform::SecureBuffer out;
  out.reserve(secret.text.size() + secret.text.size() / 4 + 32);  // room for escapes without regrowth
  out.append(std::string_view("{\"kind\":\""));
  out.append(secret_kind_text(secret.kind));
  out.append(std::string_view("\",\"text\":\""));
  append_json_escaped(out, secret.text.view());
  out.append(std::string_view("\"}"));
  return out;
}

// Each call makes its own reader, so no parse state is shared between calls.
Result<Secret> parse_secret(std::span<const std::uint8_t> plaintext) {
  return SecretReader(plaintext).read_document();
}

}  // namespace keys
