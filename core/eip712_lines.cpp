#include "core/eip712_lines.h"

#include <algorithm>
#include <cstdint>

#include "core/eip712.h"
#include "core/unicode.h"
#include "core/u256.h"

namespace core {

namespace {

constexpr std::size_t kMaxDepth = 8;
constexpr std::size_t kShownItems = 8;
constexpr std::size_t kWholeString = 80;
constexpr std::size_t kCutString = 40;
// Members scanned to find fields. Honest data scans about its own size; without a bound, a struct
// member with a million junk members, shown once per duplicated field name, would stall the caller.
constexpr std::size_t kMaxScannedMembers = std::size_t{1} << 26;

constexpr std::string_view kUnlimited = "UNLIMITED (the maximum)";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string indent(std::size_t depth) { return std::string(2 * depth, ' '); }

const JsonValue& null_value() {
  static const JsonValue null;
  return null;
}

bool is_integer_type(std::string_view type) { return starts_with(type, "uint") || starts_with(type, "int"); }

// A 256-bit word read as two's complement.
std::string signed_decimal(const U256& word) {
  if ((word.bytes[0] & 0x80) == 0) return to_decimal(word);
  return "-" + to_decimal(wrapping_sub(U256{}, word));
}

// The text of a member of an atomic type: what the digest reads from it, wherever that differs from
// what was written. An integer is the decimal of the word that is hashed (signed for "int" types), and
// an allowance of 2^256 - 1 in a "value" or "amount" field is named for what it is, however it was
// written; a bytes type given anything but text hashes no bytes and shows "0x". Values that the digest
// refuses are shown as they are. Null `member`: the member is missing.
std::string atomic_text(std::string_view name, std::string_view type, const JsonValue* member,
                        bool may_be_unlimited) {
  if (member == nullptr) return value_text(null_value());
  if (is_integer_type(type)) {
    const auto integer = read_typed_integer(type, *member);
    if (!integer) return value_text(*member);
    if (starts_with(type, "int")) return signed_decimal(integer->word);
    if (may_be_unlimited && (name == "value" || name == "amount") && integer->word == u256_max()) {
      return std::string(kUnlimited);
    }
    return to_decimal(integer->word);
  }
  if (starts_with(type, "bytes") && !member->is_string()) return "0x";
  return value_text(*member);
}

// The lines of one call, within its budget. One thread only.
class LineBuilder {
 public:
  LineBuilder(const JsonValue& types, LineBudget budget) : types_(types), budget_(budget) {}

  // False once the budget has run out; nothing more is added then.
  bool add(std::string_view line) {
    if (!complete_) return false;
    std::string shown = escape_controls(line);
    if (lines_.size() >= budget_.max_lines || shown.size() > budget_.max_bytes - bytes_) {
      complete_ = false;
      return false;
    }
    bytes_ += shown.size();
    lines_.push_back(std::move(shown));
    return true;
  }

  Result<void> message_lines(std::string_view type_name, const JsonValue& value, std::size_t depth) {
    if (!complete_) return {};
    if (depth > kMaxDepth) {
      add(indent(depth) + "(deeper fields not shown)");
      return {};
    }
    const auto fields = type_fields(types_, type_name);
    if (!fields) return std::unexpected(fields.error());
    if (const auto* members = value.as_object()) {
      if (members->size() > kMaxScannedMembers - scanned_) {
        complete_ = false;
        return {};
      }
      scanned_ += members->size();
    }
    std::vector<std::string_view> names;
    names.reserve(fields->size());
    for (const TypedField& field : *fields) names.push_back(field.name);
    const std::vector<const JsonValue*> found = field_members(names, value);

    const std::string pad = indent(depth);
    for (std::size_t i = 0; i < fields->size() && complete_; ++i) {
      const TypedField& field = (*fields)[i];
      const JsonValue& member = found[i] == nullptr ? null_value() : *found[i];
      const std::string head = pad + field.name + " (" + field.type + "):";
      // Array, struct or atomic: tested in the digest's order, so each value is shown as what it hashes.
      if (field.type.find('[') != std::string::npos) {
        if (auto r = array_lines(field.type, member, depth, head); !r) return r;
      } else if (types_.find(field.type) != nullptr) {
        add(head);
        if (auto r = message_lines(field.type, member, depth + 1); !r) return r;
      } else {
        add(head + " " + atomic_text(field.name, field.type, found[i], true));
      }
    }
    return {};
  }

  TypedDataLines finish() && { return TypedDataLines{std::move(lines_), complete_}; }

 private:
  // `head` starts the array's count line at the indent of `depth`; the items stand two spaces deeper.
  // An item that is itself an array is listed the same way, one level down.
  Result<void> array_lines(std::string_view type, const JsonValue& member, std::size_t depth,
                           const std::string& head) {
    if (depth > kMaxDepth) {
      add(head);
      add(indent(depth + 1) + "(deeper fields not shown)");
      return {};
    }
    const auto* items = member.as_array();
    const std::size_t count = items == nullptr ? 0 : items->size();
    add(head + " " + std::to_string(count) + " items");
    if (items == nullptr) return {};
    const std::string element = array_element_type(type).value_or(std::string());
    const bool nested = element.find('[') != std::string::npos;
    const bool structs = !nested && types_.find(element) != nullptr;
    const std::string pad = indent(depth) + "  ";
    for (std::size_t i = 0; i < std::min(count, kShownItems) && complete_; ++i) {
      const JsonValue& item = (*items)[i];
      const std::string index = pad + "[" + std::to_string(i) + "]";
      if (nested) {
        if (auto r = array_lines(element, item, depth + 1, index + ":"); !r) return r;
      } else if (structs) {
        add(index + ":");
        if (auto r = message_lines(element, item, depth + 2); !r) return r;
      } else {
        add(index + " " + atomic_text({}, element, &item, false));
      }
    }
    if (count > kShownItems) add(pad + "and " + std::to_string(count - kShownItems) + " more");
    return {};
  }

  const JsonValue& types_;
  LineBudget budget_;
  std::vector<std::string> lines_;
  std::size_t bytes_ = 0;
  std::size_t scanned_ = 0;
  bool complete_ = true;
};

// Characters that break a line, show nothing, or reorder what follows them on screen (U+202E turns
// "0xabc" around): written as escapes, so a line reads as its characters are stored.
bool is_hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

void append_hex4(std::string& out, std::uint32_t code) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(code >> shift) & 0xF];
}

}  // namespace

LineBudget line_budget_to_compare(std::span<const std::string> shown) {
  std::size_t bytes = 0;
  for (const std::string& line : shown) bytes += line.size();
  return LineBudget{shown.size() + 1, bytes + 1};
}

Result<TypedDataLines> typed_data_lines(const JsonValue& typed_data, LineBudget budget) {
  if (auto r = check_typed_data(typed_data); !r) return std::unexpected(r.error());
  const JsonValue& types = *typed_data.find("types");
  const JsonValue& domain = *typed_data.find("domain");
  const std::string& primary = *typed_data.find("primaryType")->as_string();

  // Every member that the separator hashes, in the order of the domain's type: what is shown must be
  // what is signed. The line has room for atomic values only.
  const auto fields = domain_fields(typed_data);
  if (!fields) return std::unexpected(fields.error());
  std::vector<std::string_view> names;
  for (const TypedField& field : *fields) names.push_back(field.name);
  const std::vector<const JsonValue*> found = field_members(names, domain);
  std::string parts;
  for (std::size_t i = 0; i < fields->size(); ++i) {
    const TypedField& field = (*fields)[i];
    if (field.type.find('[') != std::string::npos || types.find(field.type) != nullptr) {
      return fail(ErrorKind::Input, fill("the domain field {} of type {} cannot be shown", {field.name, field.type}));
    }
    if (!parts.empty()) parts += ", ";
    parts += field.name;
    parts += ' ';
    parts += atomic_text(field.name, field.type, found[i], false);
  }
  LineBuilder builder(types, budget);
  builder.add("Domain: " + (parts.empty() ? std::string("none") : parts));
  builder.add("Type: " + primary);
  if (auto r = builder.message_lines(primary, *typed_data.find("message"), 1); !r) return std::unexpected(r.error());
  return std::move(builder).finish();
}

std::string value_text(const JsonValue& value) {
  if (value.is_null()) return "(none)";
  const std::string* text = value.as_string();
  if (text == nullptr) return to_json(value);
  if (text->size() <= kWholeString) return *text;
  // Cut before a character that the 40th byte would split, so both programs show the same beginning.
  std::size_t cut = kCutString;
  while (cut > 0 && (static_cast<std::uint8_t>((*text)[cut]) & 0xC0) == 0x80) --cut;
  return text->substr(0, cut) + "\u2026 (" + std::to_string(count_chars(*text)) + " characters)";
}

std::string escape_controls(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t pos = 0;
  while (pos < line.size()) {
    const auto decoded = decode_utf8_at(line, pos);
    if (!decoded) {  // not from a JSON string; kept as it is
      out += line[pos++];
      continue;
    }
    const char32_t c = decoded->code_point;
    if (c == U'\\') {
      out += "\\\\";  // else a written "\n" would read like an escaped line break
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (is_hidden(c)) {
      append_hex4(out, static_cast<std::uint32_t>(c));
    } else {
      out.append(line.substr(pos, decoded->length));
    }
    pos += decoded->length;
  }
  return out;
}

}  // namespace core
