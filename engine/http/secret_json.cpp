#include "engine/http/secret_json.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_escape.h"
#include "core/unicode.h"

namespace engine {

namespace {

// The bytes between a string literal's quotes, [start, end).
struct Literal {
  std::size_t start;
  std::size_t end;
};

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (text.size() < at + 4) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of the escape at text[at] (its backslash), and the code point it stands for (a surrogate
// pair taken together); nullopt when it is no escape that JSON allows.
struct Escape {
  std::size_t length;
  char32_t code_point;
};
std::optional<Escape> escape_at(std::string_view text, std::size_t at) {
  if (text.size() < at + 2) return std::nullopt;
  switch (text[at + 1]) {
    case '"': return Escape{2, U'"'};
    case '\\': return Escape{2, U'\\'};
    case '/': return Escape{2, U'/'};
    case 'b': return Escape{2, U'\b'};
    case 'f': return Escape{2, U'\f'};
    case 'n': return Escape{2, U'\n'};
    case 'r': return Escape{2, U'\r'};
    case 't': return Escape{2, U'\t'};
    case 'u': break;
    default: return std::nullopt;
  }
  const auto unit = hex4(text, at + 2);
  if (!unit || is_low_surrogate(*unit)) return std::nullopt;
  if (!is_high_surrogate(*unit)) return Escape{6, static_cast<char32_t>(*unit)};
  if (text.size() < at + 8 || text[at + 6] != '\\' || text[at + 7] != 'u') return std::nullopt;
  const auto low = hex4(text, at + 8);
  if (!low || !is_low_surrogate(*low)) return std::nullopt;
  return Escape{12, static_cast<char32_t>(0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00))};
}

// Where the literal whose content starts at `start` ends: the index of its closing quote (`closed`), or
// of the first byte that makes it no JSON string (the start of a bad escape, a control character or an
// ill-formed UTF-8 sequence), or the text's end when it is never closed.
struct Scan {
  std::size_t at;
  bool closed;
};
Scan scan_literal(std::string_view text, std::size_t start) {
  std::size_t i = start;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"') return {i, true};
    if (byte < 0x20) return {i, false};
    if (byte == '\\') {
      const auto escape = escape_at(text, i);
      if (!escape) return {i, false};
      i += escape->length;
    } else if (byte < 0x80) {
      ++i;
    } else {
      const auto decoded = core::decode_utf8_at(text, i);
      if (!decoded) return {i, false};
      i += decoded->length;
    }
  }
  return {text.size(), false};
}

// `text` with the bytes of every string literal replaced by 'x' into `masked`, and the literals' places.
// From a fault inside a literal on, the text is copied as it is: the reader stops at that fault, and
// sees the same bytes there as in `text`, so it fails with the same words at the same place.
std::vector<Literal> mask_literals(std::string_view text, platform::SecureBuffer& masked) {
  std::vector<Literal> literals;
  masked.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      masked.push_back(text[i++]);
      continue;
    }
    masked.push_back('"');
    const std::size_t start = i + 1;
    const Scan scan = scan_literal(text, start);
    const std::size_t at = masked.size();
    masked.resize(at + (scan.at - start));
    std::memset(masked.data() + at, 'x', scan.at - start);
    if (!scan.closed) {
      masked.append(text.substr(scan.at));
      break;
    }
    masked.push_back('"');
    literals.push_back({start, scan.at});
    i = scan.at + 1;
  }
  return literals;
}

// Puts the decoded text of `literal` into `place`, which the reader made from its mask: as many 'x' as
// the literal has bytes, so the decoded text (never longer) fits without new storage.
bool fill(std::string& place, std::string_view text, const Literal& literal) {
  if (place.size() != literal.end - literal.start) return false;
  std::size_t written = 0;
  std::size_t i = literal.start;
  while (i < literal.end) {
    if (text[i] != '\\') {
      place[written++] = text[i++];
      continue;
    }
    const auto escape = escape_at(text, i);
    if (!escape) return false;
    written += core::encode_utf8(escape->code_point, place.data() + written);
    i += escape->length;
  }
  place.resize(written);
  return true;
}

// Fills every string of `value`, names included, in text order from `next` on.
bool fill_all(core::JsonValue& value, std::string_view text, const std::vector<Literal>& literals, std::size_t& next) {
  const auto fill_next = [&](std::string& place) {
    return next < literals.size() && fill(place, text, literals[next++]);
  };
  if (std::string* string = value.as_string()) return fill_next(*string);
  if (std::vector<core::JsonValue>* items = value.as_array()) {
    return std::ranges::all_of(*items, [&](core::JsonValue& item) { return fill_all(item, text, literals, next); });
  }
  if (std::vector<core::JsonMember>* members = value.as_object()) {
    return std::ranges::all_of(*members, [&](core::JsonMember& member) {
      return fill_next(member.name) && fill_all(member.value, text, literals, next);
    });
  }
  return true;
}

}  // namespace

core::Result<SecretJson> SecretJson::parse(std::string_view text, std::size_t max_depth) {
  platform::SecureBuffer masked;
  const std::vector<Literal> literals = mask_literals(text, masked);
  // Text order, so that the strings it makes meet the literals one by one; parse_json's choice among
  // names given twice is left to find().
  auto parsed = core::parse_json_document(masked.view(), max_depth);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  SecretJson json(std::make_unique<core::JsonValue>(std::move(*parsed)));
  std::size_t next = 0;
  if (!fill_all(json.value(), text, literals, next) || next != literals.size()) {
    core::internal_failure("a JSON text's strings do not match what its reader made of them");
  }
  return json;
}

SecretJson::~SecretJson() {
  if (root_) wipe_json(*root_);
}

void wipe_json(core::JsonValue& value) noexcept {
  if (std::string* string = value.as_string()) {
    platform::wipe_string(*string);
  } else if (std::vector<core::JsonValue>* items = value.as_array()) {
    for (core::JsonValue& item : *items) wipe_json(item);
  } else if (std::vector<core::JsonMember>* members = value.as_object()) {
    for (core::JsonMember& member : *members) {
      platform::wipe_string(member.name);
      wipe_json(member.value);
    }
  }
}

void append_json_string(platform::SecureBuffer& out, std::string_view text) {
  out.push_back('"');
  if (core::is_valid_utf8(text)) {
    core::append_json_escaped(out, text);
  } else {
    // As the writer does: an ill-formed sequence leaves as U+FFFD.
    std::string repaired = core::utf8_lossy(text);
    core::append_json_escaped(out, repaired);
    platform::wipe_string(repaired);
  }
  out.push_back('"');
}

void append_json(platform::SecureBuffer& out, const core::JsonValue& value) {
  if (const std::string* string = value.as_string()) {
    append_json_string(out, *string);
  } else if (const std::vector<core::JsonValue>* items = value.as_array()) {
    out.push_back('[');
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (i != 0) out.push_back(',');
      append_json(out, (*items)[i]);
    }
    out.push_back(']');
  } else if (const std::vector<core::JsonMember>* members = value.as_object()) {
    // parse_json's members: by name, and of a name only the one given last.
    std::vector<std::size_t> order(members->size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, {}, [&](std::size_t i) -> const std::string& { return (*members)[i].name; });
    out.push_back('{');
    bool first = true;
    for (std::size_t k = 0; k < order.size(); ++k) {
      const core::JsonMember& member = (*members)[order[k]];
      if (k + 1 < order.size() && (*members)[order[k + 1]].name == member.name) continue;
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, member.name);
      out.push_back(':');
      append_json(out, member.value);
    }
    out.push_back('}');
  } else {
    // Null, a boolean or a number: no secret in its text.
    out.append(core::to_json(value));
  }
}

}  // namespace engine
