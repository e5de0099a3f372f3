#include "core/eip712_lines.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>

#include "core/eip712.h"
#include "core/eip712_types.h"
#include "core/shown_text.h"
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

bool is_identifier_char(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || (!first && c >= '0' && c <= '9');
}

// The length of the plain identifier at the start of `text`: a letter, "_" or "$", then those or digits.
std::size_t identifier_length(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_identifier_char(text[n], n == 0)) ++n;
  return n;
}

// A field, struct or domain member name: as it is when a plain identifier, else quoted, so that no name
// can hold what reads as a type, a value, a separator or an indent.
std::string shown_name(std::string_view name) {
  if (!name.empty() && identifier_length(name) == name.size()) return std::string(name);
  return quote_shown(name);
}

// A type text: as it is when a plain identifier followed by array brackets ("uint256", "Person[2][]"),
// else quoted.
std::string shown_type(std::string_view type) {
  std::size_t pos = identifier_length(type);
  bool plain = pos > 0;
  while (plain && pos < type.size()) {
    if (type[pos] != '[') {
      plain = false;
      break;
    }
    ++pos;
    while (pos < type.size() && type[pos] >= '0' && type[pos] <= '9') ++pos;
    if (pos == type.size() || type[pos] != ']') plain = false;
    ++pos;
  }
  return plain ? std::string(type) : quote_shown(type);
}

// A string longer than kWholeString: its first kCutString bytes, cut back before a character that the
// cut would split, so both programs show the same beginning.
std::string_view string_start(std::string_view text) {
  std::size_t cut = kCutString;
  while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string cut_note(std::string_view text) { return "\u2026 (" + std::to_string(count_chars(text)) + " characters)"; }

// The text of an address or bytes value, unquoted: the digest reads only hex digits and white space at
// the edges from it, so it can hold no separator.
std::string hex_text(std::string_view text) {
  if (text.size() <= kWholeString) return escape_shown(text);
  return escape_shown(string_start(text)) + cut_note(text);
}

// A 256-bit word read as two's complement.
std::string signed_decimal(const U256& word) {
  if ((word.bytes[0] & 0x80) == 0) return to_decimal(word);
  return "-" + to_decimal(wrapping_sub(U256{}, word));
}

// The text of a member of an atomic type: what the digest reads from it, wherever that differs from
// what was written. An integer is the decimal of the word that is hashed (signed for "int" types), and
// an allowance of 2^256 - 1 in a "value" or "amount" field is named for what it is, however it was
// written; a bytes type given anything but text hashes no bytes and shows "0x"; the text of an address
// or bytes value unquoted, any other string quoted. Values that the digest refuses are shown as they are
// (escaped). Null `member`: the member is missing.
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
  if (starts_with(type, "bytes") || type == "address") {
    const std::string* text = member->as_string();
    if (text == nullptr) return starts_with(type, "bytes") ? "0x" : value_text(*member);
    return hex_text(*text);
  }
  return value_text(*member);
}

// Whether atomic_text shows only the beginning of the member: a long string of a type that is not an
// integer (an integer is shown whole, as its word).
bool shows_cut(std::string_view type, const JsonValue* member) {
  return member != nullptr && member->is_string() && member->as_string()->size() > kWholeString &&
         !is_integer_type(type);
}

// The lines of one call, within its budget. One thread only.
class LineBuilder {
 public:
  LineBuilder(const JsonValue& types, LineBudget budget) : types_(types), budget_(budget) {}

  // False once the budget has run out; nothing more is added then.
  // Every name and value in `line` is escaped already.
  bool add(std::string line) {
    if (!complete_) return false;
    if (lines_.size() >= budget_.max_lines || line.size() > budget_.max_bytes - bytes_) {
      complete_ = false;
      return false;
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
    return true;
  }

  Result<void> message_lines(std::string_view type_name, const JsonValue& value, std::size_t depth) {
    if (!complete_) return {};
    if (depth > kMaxDepth) {
      cut_ = true;
      add(indent(depth) + "(deeper fields not shown)");
      return {};
    }
    const auto fields = type_fields(types_, type_name);
    if (!fields) return std::unexpected(fields.error());
    shown_types_.insert(std::string(type_name));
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
      const std::string head = pad + shown_name(field.name) + " (" + shown_type(field.type) + "):";
      // Array, struct or atomic: tested in the digest's order, so each value is shown as what it hashes.
      if (field.type.find('[') != std::string::npos) {
        if (auto r = array_lines(field.type, member, depth, head); !r) return r;
      } else if (types_.find(field.type) != nullptr) {
        add(head);
        if (auto r = message_lines(field.type, member, depth + 1); !r) return r;
      } else {
        if (shows_cut(field.type, found[i])) cut_ = true;
        add(head + " " + atomic_text(field.name, field.type, found[i], true));
      }
    }
    return {};
  }

  // One line for each struct type that the type hash of `primary` includes and no value has listed
  // (behind an empty array, or reached only through such a type), in the order of the names: the hash
  // covers its name and fields, so the person sees them.
  Result<void> hidden_type_lines(std::string_view primary) {
    TypedTypes table(types_);
    std::vector<bool> hashed(table.size(), false);
    std::vector<int> work{table.id_of(primary)};
    if (work.front() < 0) return {};
    hashed[static_cast<std::size_t>(work.front())] = true;
    while (!work.empty()) {
      const int id = work.back();
      work.pop_back();
      const auto fields = table.fields(id);
      if (!fields) return std::unexpected(fields.error());
      for (const TypedTypes::Field& field : **fields) {
        if (field.base < 0 || hashed[static_cast<std::size_t>(field.base)]) continue;
        hashed[static_cast<std::size_t>(field.base)] = true;
        work.push_back(field.base);
      }
    }
    for (int id = 0; id < static_cast<int>(table.size()) && complete_; ++id) {
      if (!hashed[static_cast<std::size_t>(id)] || shown_types_.contains(table.name(id))) continue;
      const auto fields = table.fields(id);
      if (!fields) return std::unexpected(fields.error());
      std::string line = "Type " + shown_name(table.name(id)) + ", no value shown: ";
      if ((*fields)->empty()) line += "no fields";
      for (std::size_t i = 0; i < (*fields)->size(); ++i) {
        const TypedTypes::Field& field = (**fields)[i];
        if (i > 0) line += ", ";
        line += shown_name(field.name) + " (" + shown_type(field.type) + ")";
      }
      add(std::move(line));
    }
    return {};
  }

  TypedDataLines finish() && { return TypedDataLines{std::move(lines_), complete_, cut_}; }

 private:
  // `head` starts the array's count line at the indent of `depth`; the items stand two spaces deeper.
  // An item that is itself an array is listed the same way, one level down.
  Result<void> array_lines(std::string_view type, const JsonValue& member, std::size_t depth,
                           const std::string& head) {
    if (depth > kMaxDepth) {
      cut_ = true;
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
        if (shows_cut(element, &item)) cut_ = true;
        add(index + " " + atomic_text({}, element, &item, false));
      }
    }
    if (count > kShownItems) {
      cut_ = true;
      add(pad + "and " + std::to_string(count - kShownItems) + " more");
    }
    return {};
  }

  const JsonValue& types_;
  LineBudget budget_;
  std::vector<std::string> lines_;
  std::size_t bytes_ = 0;
  std::size_t scanned_ = 0;
  bool complete_ = true;
  bool cut_ = false;
  std::set<std::string, std::less<>> shown_types_;  // struct types whose fields a value has listed
};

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
  // A member's type is shown only where it is not the standard one, which the type hash covers as well.
  std::string parts;
  bool cut = false;
  for (std::size_t i = 0; i < fields->size(); ++i) {
    const TypedField& field = (*fields)[i];
    if (field.type.find('[') != std::string::npos || types.find(field.type) != nullptr) {
      return fail(ErrorKind::Input, fill("the domain field {} of type {} cannot be shown",
                                         {shown_name(field.name), shown_type(field.type)}));
    }
    if (!parts.empty()) parts += ", ";
    parts += shown_name(field.name);
    if (standard_domain_type(field.name) != field.type) parts += " (" + shown_type(field.type) + ")";
    parts += ' ';
    parts += atomic_text(field.name, field.type, found[i], false);
    cut = cut || shows_cut(field.type, found[i]);
  }
  LineBuilder builder(types, budget);
  builder.add("Domain: " + (parts.empty() ? std::string("none") : parts));
  builder.add("Type: " + shown_name(primary));
  if (auto r = builder.message_lines(primary, *typed_data.find("message"), 1); !r) return std::unexpected(r.error());
  if (auto r = builder.hidden_type_lines(primary); !r) return std::unexpected(r.error());
  TypedDataLines result = std::move(builder).finish();
  result.cut = result.cut || cut;
  return result;
}

std::string value_text(const JsonValue& value) {
  if (value.is_null()) return "(none)";
  const std::string* text = value.as_string();
  if (text == nullptr) return escape_shown(to_json(value));
  if (text->size() <= kWholeString) return quote_shown(*text);
  return quote_shown(string_start(*text)) + cut_note(*text);
}

}  // namespace core
